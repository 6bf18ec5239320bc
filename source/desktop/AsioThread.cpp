#include "desktop/AsioThread.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <type_traits>

// The executor of the I/O objects: Asio hands it each completion, and it
// queues the completion for the Qt thread. It never runs one itself, so it
// never blocks its caller.
class AsioThread::QtThreadExecutor {
public:
    explicit QtThreadExecutor(AsioThread& owner) : owner(&owner) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept
    {
        return owner->context;
    }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept
    {
        return asio::execution::blocking.never;
    }
    QtThreadExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <typename Function> void execute(Function&& function) const
    {
        // Asio's handlers may be move-only; the queue holds copyable calls.
        auto handler = std::make_shared<std::decay_t<Function>>(std::forward<Function>(function));
        owner->queue([handler] { (*handler)(); });
    }

    friend bool operator==(const QtThreadExecutor& a, const QtThreadExecutor& b) noexcept
    {
        return a.owner == b.owner;
    }
    friend bool operator!=(const QtThreadExecutor& a, const QtThreadExecutor& b) noexcept
    {
        return !(a == b);
    }

private:
    AsioThread* owner;
};

AsioThread::AsioThread() : work(asio::make_work_guard(context))
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("no pipe for the I/O thread");
    wakeRead = FileDescriptor(ends[0]);
    wakeWrite = FileDescriptor(ends[1]);
    wakeNotifier = std::make_unique<QSocketNotifier>(wakeRead.get(), QSocketNotifier::Read);
    QObject::connect(wakeNotifier.get(), &QSocketNotifier::activated, [this] { runQueued(); });
    thread = std::thread([this] { context.run(); });
}

AsioThread::~AsioThread()
{
    work.reset();
    context.stop();
    thread.join();
    // The members go in reverse order: the handlers still queued, with what
    // they own (sockets, say), before the context.
}

asio::any_io_executor AsioThread::executor()
{
    return asio::any_io_executor(QtThreadExecutor(*this));
}

void AsioThread::queue(std::function<void()> handler)
{
    bool first = false;
    {
        const std::lock_guard lock(mutex);
        first = queued.empty();
        queued.push_back(std::move(handler));
    }
    // One byte per batch: the Qt thread takes the whole queue when it wakes.
    if (first) {
        [[maybe_unused]] const ssize_t written = ::write(wakeWrite.get(), "", 1);
    }
}

void AsioThread::runQueued()
{
    char bytes[64];
    while (::read(wakeRead.get(), bytes, sizeof bytes) > 0) {
    }
    std::vector<std::function<void()>> handlers;
    {
        const std::lock_guard lock(mutex);
        handlers.swap(queued);
    }
    for (const auto& handler : handlers)
        handler();
}
