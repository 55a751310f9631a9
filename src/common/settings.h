// Settings lookup: process environment variables with %NAME% references
// expanded, plus the computed installation variables TBX_*. Values that are
// computed or expanded are written back into the process environment.
//
// The state here is process-wide and guarded by one lock: any thread may
// call. Strings this layer hands to the environment are kept until the
// process ends.
#pragma once

namespace kiv {

// The expanded value of name, or null when it is not defined. A value this
// layer stored stays valid for the life of the process, also when another
// thread sets the variable again; a value only the caller's environment
// holds stays valid until the caller changes it.
const char *CmnGetEnv(const char *name);
// As CmnGetEnv, but an undefined variable (also one referenced inside a
// value) reads as the empty string.
const char *CmnGetEnvUndefIsEmpty(const char *name);
// Both of the above: undef_is_empty selects the behaviour.
const char *CmnExpGetEnv(const char *name, int undef_is_empty);
// The unexpanded value, or null.
const char *CmnSglGetEnv(const char *name);
// Puts name=value into the process environment; returns the value inside the
// stored string, or null when memory runs out.
const char *CmnSetEnv(const char *name, const char *value);
// Computes the OS texts and sets the five TBX_OS*/TBX_TEMP_DIR variables that
// the environment lacks. Returns 0.
int CmnInitTbxOsVars();
// Refreshes the current-directory cache and sets TBX_CURRENT_DIR (one
// trailing backslash). Returns 0, or 1 when the directory cannot be obtained.
int CmnGetCurrentDir();

// The user name of the process ("PC-USER" when unknown) and the computer name
// ("localhost" when unknown), at most 255 characters each.
const char *CmnUser();
const char *CmnHost();

}  // namespace kiv
