// Runs one document through the engine until SIGINT or SIGTERM: the engine without the application around it, for
// tests that need it in a network namespace of their own, and for the side-by-side benchmark (bench/engine/peers.py),
// which reads its CPU and memory from /proc like those of the reference clients. Prints "started" once start()
// returned, or the error.
#include "Engine.h"
#include "config/ConfigReader.h"

#include <csignal>
#include <cstdio>
#include <exception>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DOCUMENT\n", argv[0]);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    kelmora::engine::Engine engine;
    try {
        engine.start(kelmora::engine::ConfigReader::readFile(argv[1]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "start: %s\n", error.what());
        return 1;
    }
    std::printf("started\n");
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    engine.stop();
    return 0;
}
