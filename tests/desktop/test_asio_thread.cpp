// Asio beside Qt's loop: the I/O waits on a thread of their own, and every
// handler runs on the Qt thread, in the order queued; going away drops the
// handlers not run, with what they own.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/AsioThread.h"
#include "support/TestTime.h"

namespace {

using namespace std::chrono_literals;

// Runs Qt's loop until `done` holds or a hang is certain; whether it holds.
bool runQtLoopUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    check.start(5);
    QTimer::singleShot(zop::test::hangBound(10s), &loop, &QEventLoop::quit);
    if (!done()) loop.exec();
    return done();
}

asio::ip::tcp::endpoint loopback()
{
    return {asio::ip::address_v4::loopback(), 0};
}

TEST(AsioThread, SocketAndTimerHandlersRunOnTheQtThread)
{
    AsioThread asioThread;
    asio::ip::tcp::acceptor acceptor(asioThread.executor(), loopback());
    asio::steady_timer timer(asioThread.executor(), 1ms);
    std::vector<std::thread::id> ranOn;
    std::string received;
    std::array<char, 16> buffer{};
    asio::ip::tcp::socket served(asioThread.executor());
    acceptor.async_accept(served, [&](const asio::error_code& error) {
        ASSERT_FALSE(error) << error.message();
        ranOn.push_back(std::this_thread::get_id());
        served.async_read_some(asio::buffer(buffer),
                               [&](const asio::error_code& readError, std::size_t size) {
                                   ASSERT_FALSE(readError) << readError.message();
                                   ranOn.push_back(std::this_thread::get_id());
                                   received.assign(buffer.data(), size);
                               });
    });
    timer.async_wait([&](const asio::error_code&) { ranOn.push_back(std::this_thread::get_id()); });

    asio::io_context clientContext;
    asio::ip::tcp::socket client(clientContext);
    client.connect(acceptor.local_endpoint());
    asio::write(client, asio::buffer(std::string_view("hello")));

    ASSERT_TRUE(runQtLoopUntil([&] { return ranOn.size() == 3 && !received.empty(); }));
    EXPECT_EQ(received, "hello");
    for (const std::thread::id thread : ranOn)
        EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST(AsioThread, WorkPostedFromOtherThreadsRunsOnTheQtThreadInOrder)
{
    AsioThread asioThread;
    const asio::any_io_executor executor = asioThread.executor();
    constexpr int count = 2000;
    std::vector<int> order;
    bool otherThread = false;
    const std::thread::id qtThread = std::this_thread::get_id();
    std::thread poster([&] {
        for (int n = 0; n < count; ++n)
            asio::post(executor, [&, n] {
                otherThread = otherThread || std::this_thread::get_id() != qtThread;
                order.push_back(n);
            });
    });
    // Handlers run while the other thread still posts.
    const bool allRan = runQtLoopUntil([&] { return order.size() == count; });
    poster.join();
    ASSERT_TRUE(allRan);
    EXPECT_FALSE(otherThread);
    for (int n = 0; n < count; ++n)
        ASSERT_EQ(order[n], n);
}

TEST(AsioThread, GoingAwayDropsHandlersNotRunWithWhatTheyOwn)
{
    std::weak_ptr<asio::ip::tcp::socket> socketOfAPendingRead;
    std::weak_ptr<int> ownedByAQueuedHandler;
    asio::io_context clientContext;
    asio::ip::tcp::socket client(clientContext);
    {
        AsioThread asioThread;
        asio::ip::tcp::acceptor acceptor(asioThread.executor(), loopback());
        bool accepted = false;
        auto served = std::make_shared<asio::ip::tcp::socket>(asioThread.executor());
        socketOfAPendingRead = served;
        // The client never writes: the read's handler, which owns the
        // socket, is still waiting when the thread goes.
        acceptor.async_accept(*served, [&accepted, served](const asio::error_code&) {
            accepted = true;
            auto buffer = std::make_shared<std::array<char, 16>>();
            served->async_read_some(asio::buffer(*buffer),
                                    [served, buffer](const asio::error_code&, std::size_t) {});
        });
        client.connect(acceptor.local_endpoint());
        ASSERT_TRUE(runQtLoopUntil([&] { return accepted; }));
        served.reset();
        // Queued for the Qt thread, whose loop does not run again.
        auto owned = std::make_shared<int>(0);
        ownedByAQueuedHandler = owned;
        asio::post(asioThread.executor(), [owned = std::move(owned)] { ++*owned; });
    }
    EXPECT_TRUE(socketOfAPendingRead.expired());
    EXPECT_TRUE(ownedByAQueuedHandler.expired());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
