#pragma once

// The library's entry, called by the host program with its command line. The
// arguments go to the UI toolkit; the application itself uses none of them.
#if defined(_WIN32)
#define CORVANE_APP_EXPORT extern "C" __declspec(dllexport)
#else
#define CORVANE_APP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

CORVANE_APP_EXPORT int corvane_app_main(int argc, char **argv);
