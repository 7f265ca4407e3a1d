// A library for the loader test: one exported entry with a known answer.
extern "C" __declspec(dllexport) int kelmoraTestAnswer() {
    return 42;
}
