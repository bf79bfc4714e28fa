// corvane_app.exe: a Windows GUI program whose window shows the engine's view.
#include "host/windows/host_start.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    return corvane::windows_host::runHost(*corvane::windows_host::systemApi());
}
