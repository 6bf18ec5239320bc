/* The floors the cost figures are measured against: the least a program
 * must do for each thing the simulator does.
 *
 *   cost_floors listen READY     binds a loopback port, writes READY, waits
 *   cost_floors sink READY       the same, then reads one connection to its end,
 *                                answers "." and waits
 *   cost_floors timer MS READY   writes READY, then wakes every MS milliseconds
 *
 * READY is written as the simulator writes its ready file (JSON naming the
 * port), under another name first and then renamed, so that a reader never
 * sees half of it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

static void writeReady(const char* path, int port)
{
    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s.part", path);
    FILE* file = fopen(temporary, "w");
    if (!file || fprintf(file, "{\"tcp_port\": %d}\n", port) < 0 || fclose(file) != 0 ||
        rename(temporary, path) != 0) {
        perror(path);
        exit(1);
    }
}

static int listenOnLoopback(int* port)
{
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    socklen_t length = sizeof address;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, (struct sockaddr*)&address, &length) != 0) {
        perror("listen");
        exit(1);
    }
    *port = ntohs(address.sin_port);
    return listener;
}

static int sink(int listener)
{
    int connection = accept(listener, NULL, NULL);
    if (connection < 0) return 1;
    static char buffer[65536];
    while (read(connection, buffer, sizeof buffer) > 0) {
    }
    // The reader learns that all is read and may still look at our CPU time.
    if (write(connection, ".", 1) != 1) return 1;
    pause();
    return 0;
}

static int wakeEvery(long ms)
{
    int timer = timerfd_create(CLOCK_MONOTONIC, 0);
    struct itimerspec period = {{ms / 1000, (ms % 1000) * 1000000}, {ms / 1000, (ms % 1000) * 1000000}};
    if (timer < 0 || timerfd_settime(timer, 0, &period, NULL) != 0) return 1;
    uint64_t expirations;
    while (read(timer, &expirations, sizeof expirations) == sizeof expirations) {
    }
    return 1;
}

int main(int argc, char** argv)
{
    int port = 0;
    if (argc == 3 && strcmp(argv[1], "listen") == 0) {
        listenOnLoopback(&port);
        writeReady(argv[2], port);
        pause();
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "sink") == 0) {
        int listener = listenOnLoopback(&port);
        writeReady(argv[2], port);
        return sink(listener);
    }
    if (argc == 4 && strcmp(argv[1], "timer") == 0) {
        writeReady(argv[3], 0);
        return wakeEvery(atol(argv[2]));
    }
    fprintf(stderr, "usage: cost_floors listen|sink READY | timer MS READY\n");
    return 2;
}
