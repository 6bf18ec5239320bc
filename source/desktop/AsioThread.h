// Asio for the window program, whose panel runs on Qt's loop: Asio waits for
// its sockets and timers on a thread of its own, and every completion handler
// runs on the Qt thread, from Qt's loop, between its other callbacks. Code
// written for the headless program's one Asio loop (the live view) runs here
// unchanged and sees one thread, as there: no handler of it ever runs on the
// I/O thread, so it touches the panel without locks.
//
// Why a thread: Asio does not say which descriptors its reactor waits on nor
// when its next timer is due, so Qt's loop cannot sleep on them; polling Asio
// from a Qt timer would wake the program for nothing and add up to a period
// of latency. The thread sleeps in Asio's one wait and costs nothing while
// no I/O is going on.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/FileDescriptor.h"

class AsioThread {
public:
    // Starts the I/O thread; call from the Qt thread, whose loop then runs
    // the handlers.
    AsioThread();
    // Stops the I/O thread. Handlers not run yet are dropped, with what they
    // own, while the I/O objects' context is still there.
    ~AsioThread();
    AsioThread(const AsioThread&) = delete;
    AsioThread& operator=(const AsioThread&) = delete;

    // For I/O objects whose handlers must run on the Qt thread.
    asio::any_io_executor executor();

private:
    class QtThreadExecutor;

    // From any thread: `handler` runs on the Qt thread, in the order queued.
    void queue(std::function<void()> handler);
    void runQueued();

    asio::io_context context; // first: it outlives everything queued for it
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::mutex mutex;
    std::vector<std::function<void()>> queued; // under mutex
    // The I/O thread's nudge to Qt's loop when the queue gets its first handler.
    FileDescriptor wakeRead, wakeWrite;
    std::unique_ptr<QSocketNotifier> wakeNotifier;
    std::thread thread;
};
