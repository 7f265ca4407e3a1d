/* Asks the interface inspector of a Kelmora running under wine for one snapshot: the inspector listens on a
 * named pipe, which only a Windows process can open. Prints the answer line on standard output.
 *   inspect-pipe.exe \\.\pipe\NAME                                                                          */
#include <windows.h>

#include <stdio.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
        return 2;
    HANDLE pipe = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (pipe == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    if (!WriteFile(pipe, "snapshot\n", 9, &written, NULL))
        return 1;
    char buffer[65536];
    DWORD got = 0;
    for (;;) {
        if (!ReadFile(pipe, buffer, sizeof buffer, &got, NULL) || got == 0)
            return 1;
        fwrite(buffer, 1, got, stdout);
        if (buffer[got - 1] == '\n')
            break;
    }
    fflush(stdout);
    CloseHandle(pipe);
    return 0;
}
