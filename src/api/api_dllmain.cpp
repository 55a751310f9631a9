// Load-time entry point of KIVCONF.dll. The library keeps no state that needs
// setting up or tearing down per process or thread, so every reason succeeds.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
