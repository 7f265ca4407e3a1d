#pragma once

#include <QThread>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// Runs work(i) once for every i in [0, count): on the calling thread alone when count is below
// `threadedFrom`, else on it and on one helper thread per further core, each taking the next chunk of
// indices as it is free. work(i) must touch nothing that another index touches, nor any state that is
// not safe to use from several threads. Returns once every index is done; the first exception raised
// is raised again here, after the helpers are joined (the chunks not yet taken are skipped).
template <typename Work> void forEachIndexInParallel(qsizetype count, qsizetype threadedFrom, const Work& work) {
    constexpr qsizetype chunk = 512;
    const qsizetype helpers =
        count < threadedFrom ? 0 : std::min<qsizetype>(QThread::idealThreadCount() - 1, (count - 1) / chunk);
    if (helpers <= 0) {
        for (qsizetype i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::atomic<qsizetype> next{0};
    std::exception_ptr error;
    std::mutex errorLock;
    const auto run = [&] {
        try {
            for (qsizetype from = next.fetch_add(chunk); from < count; from = next.fetch_add(chunk)) {
                const qsizetype to = std::min(count, from + chunk);
                for (qsizetype i = from; i < to; ++i)
                    work(i);
            }
        } catch (...) {
            next = count;
            const std::lock_guard<std::mutex> lock(errorLock);
            if (!error)
                error = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(helpers));
    try {
        for (qsizetype i = 0; i < helpers; ++i)
            threads.emplace_back(run);
    } catch (const std::system_error&) {
        // no further thread to be had: those started and this one do the work
    }
    run();
    for (std::thread& thread : threads)
        thread.join();
    if (error)
        std::rethrow_exception(error);
}
