// What the core asks of whoever shows it to the user: the window, the command
// line or a test. Message boxes block the calling thread until answered.
#pragma once

#include <string>

namespace deza {

enum class MessageIcon { None, Error, Exclamation };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

// Caption of the update messages and the window's title.
inline constexpr char16_t kAppTitle[] = u"Velbrook Vevaro ORSAN USB Deza";

class IMessageUi {
 public:
  virtual ~IMessageUi() = default;
  virtual MessageAnswer MessageBox(const std::u16string& text, const std::u16string& caption,
                                   MessageIcon icon, MessageButtons buttons) = 0;
};

}  // namespace deza
