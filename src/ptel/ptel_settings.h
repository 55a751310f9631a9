// Where the pTel client reads its settings.
#pragma once

// The expanded value of a setting, or null when it is not defined.
const char *pT_setting(const char *name);
