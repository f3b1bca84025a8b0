/* N loopback connects, timed: prints the nanoseconds one takes. A connect
 * is a socket, a connect to 127.0.0.2:PORT and a close: to a closed port
 * (refused), or with "accept", to a listener of its own there, the
 * connection made and accepted (the handshake, both ends closed). With
 * "register", it registers with the kernel backstop first, as the hook does.
 * With BACKSTOP_CONNECT_CLOCK=cpu in the environment, the time is the
 * process's CPU time, what the kernel spent for it included: on a machine
 * busy with other work that is steadier than the time on the clock.
 *   backstop_connect N [register|accept] [PORT]   (PORT: 9 by default) */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "backstop/backstop.h"

int main(int argc, char** argv)
{
    const long count = argc > 1 ? atol(argv[1]) : 100000;
    const char* mode = argc > 2 ? argv[2] : "";
    const int port = argc > 3 && argv[3][0] ? atoi(argv[3]) : 9;
    if (strcmp(mode, "register") == 0) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        setsockopt(fd, ZEL_BACKSTOP_LEVEL, ZEL_BACKSTOP_REGISTER, &one, sizeof one);
        close(fd);
    }
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((unsigned short)port);
    inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
    int listener = -1;
    if (strcmp(mode, "accept") == 0) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(listener, (struct sockaddr*)&to, sizeof to) != 0 || listen(listener, 16) != 0) {
            perror("backstop_connect: listen");
            return 1;
        }
    }
    const char* clock_name = getenv("BACKSTOP_CONNECT_CLOCK");
    const clockid_t clock = clock_name && strcmp(clock_name, "cpu") == 0 ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_MONOTONIC;
    long failed = 0;
    struct timespec start, end;
    clock_gettime(clock, &start);
    for (long i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const int made = connect(fd, (struct sockaddr*)&to, sizeof to) == 0;
        if (listener >= 0) {
            /* A refused connect would leave accept waiting for ever. */
            if (!made) {
                ++failed;
            } else {
                const int peer = accept(listener, NULL, NULL);
                if (peer >= 0)
                    close(peer);
            }
        }
        close(fd);
    }
    clock_gettime(clock, &end);
    if (failed) {
        fprintf(stderr, "backstop_connect: %ld of %ld connects were refused\n", failed, count);
        return 1;
    }
    const double ns = (end.tv_sec - start.tv_sec) * 1e9 + (end.tv_nsec - start.tv_nsec);
    printf("%.0f\n", ns / count);
    return 0;
}
