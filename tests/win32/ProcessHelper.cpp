// A program with a version resource and an icon that the process list test starts and ends.
#include <windows.h>

int main() {
    Sleep(60000);
    return 0;
}
