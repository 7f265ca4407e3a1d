/* Runs a command line in a console of its own (code page 866, as a Russian Windows console has) and writes what the
 * console then shows, as UTF-8, to a file: what a user would read in that console window.
 *   console-capture.exe OUTFILE COMMAND-LINE                                                                  */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 2;
    FreeConsole();
    if (!AllocConsole())
        return 3;
    SetConsoleOutputCP(866);
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, argv[2], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return 4;
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                 OPEN_EXISTING, 0, NULL);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console, &info))
        return 5;
    FILE* out = _wfopen(argv[1], L"wb");
    if (!out)
        return 6;
    static wchar_t row[4096];
    static char utf8[16384];
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD read = 0;
        const DWORD width = info.dwSize.X < 4096 ? (DWORD)info.dwSize.X : 4096;
        ReadConsoleOutputCharacterW(console, row, width, (COORD){0, y}, &read);
        const DWORD full = read;
        while (read > 0 && row[read - 1] == L' ')
            --read;
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, row, (int)read, utf8, sizeof utf8, NULL, NULL);
        fwrite(utf8, 1, (size_t)bytes, out);
        /* A line longer than the console's width goes on in the next row. */
        if (read < full)
            fputc('\n', out);
    }
    fclose(out);
    return (int)code;
}
