// POSIX calls that the shared test support uses and MinGW lacks.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Replaces the trailing "XXXXXX" of tmpl and creates that folder; tmpl, or
// null when no folder could be made.
char* mkdtemp(char* tmpl);

#ifdef __cplusplus
}
#endif
