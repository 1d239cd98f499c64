// What the connection check's dialog shows, the same in every window: the
// report as lines of text, which is also what "Copy" puts on the clipboard.
// The front ends only place these texts.
#pragma once

#include <functional>
#include <string>

#include "check/ConnectionCheck.h"

namespace deza {

// ---- Connection check -------------------------------------------------------

// Starts a check whose report reaches `done` on the window thread; false
// when none could start (an update or another check runs).
using CheckStarter = std::function<bool(std::function<void(const SCheckReport&)> done)>;

inline constexpr char16_t kCheckCaption[] = u"Connection check";
inline constexpr char16_t kCheckRunning[] = u"Checking the connection...";
// The session runs one check at a time, and none under an update.
inline constexpr char16_t kCheckRefused[] =
    u"The check cannot run while an update or another check is running. Please try again when it has "
    u"finished.";

// The line over the findings once the check has ended.
std::u16string CheckHeadline(const SCheckReport& report);
// The findings in their order, numbered; when the device did not answer the
// first is marked as the one to do first. A heading per bridge when they
// name one. Lines end in '\n'.
std::u16string CheckFindingsText(const SCheckReport& report);
// The headline and the findings: what "Copy" hands over.
std::u16string CheckCopyText(const SCheckReport& report);

}  // namespace deza
