// Starts two programs in turn, many times, under the X server of $DISPLAY, and measures the
// time from exec to the first top-level window of the program being mapped. Each program is
// ended (SIGTERM) once its window is mapped. Prints the median of each and their ratio.
//
// Usage: bench_startup ROUNDS PROGRAM YARDSTICK
// Both run in the current folder with standard output and error discarded.

// A feature-test macro: the program defines it for the C library to read.
#define _POSIX_C_SOURCE 200809L // NOLINT(bugprone-reserved-identifier)
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int compare(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static double median(double *values, int count)
{
    qsort(values, (size_t)count, sizeof *values, compare);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

// Seconds from exec to the first map of a top-level window that is not override-redirect
// (menus and tooltips are); negative when none comes within 60 s or the program ends first.
static double timeToMap(xcb_connection_t *x, const char *program)
{
    xcb_generic_event_t *event;
    while ((event = xcb_poll_for_event(x)))
        free(event);

    const double start = now();
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(program, program, (char *)NULL);
        _exit(127);
    }

    double mapped = -1;
    struct pollfd connection = {.fd = xcb_get_file_descriptor(x), .events = POLLIN};
    while (mapped < 0 && now() - start < 60) {
        while ((event = xcb_poll_for_event(x))) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                !((xcb_map_notify_event_t *)event)->override_redirect && mapped < 0)
                mapped = now() - start;
            free(event);
        }
        if (mapped >= 0 || xcb_connection_has_error(x))
            break;
        if (waitpid(pid, NULL, WNOHANG) == pid)
            return -1;
        poll(&connection, 1, 100);
    }
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
    return mapped;
}

int main(int argc, char **argv)
{
    if (argc != 4 || atoi(argv[1]) < 1) {
        fprintf(stderr, "usage: bench_startup ROUNDS PROGRAM YARDSTICK\n");
        return 2;
    }
    const int rounds = atoi(argv[1]);
    xcb_connection_t *x = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(x)) {
        fprintf(stderr, "bench_startup: no X server\n");
        return 1;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    double *times[2] = {calloc((size_t)rounds, sizeof(double)),
                        calloc((size_t)rounds, sizeof(double))};
    for (int round = 0; round < rounds; ++round) {
        // Alternate which one goes first, so that neither always follows the other.
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (round + turn) % 2;
            const double seconds = timeToMap(x, argv[2 + which]);
            if (seconds < 0) {
                fprintf(stderr, "bench_startup: %s mapped no window\n", argv[2 + which]);
                free(times[0]);
                free(times[1]);
                xcb_disconnect(x);
                return 1;
            }
            times[which][round] = seconds;
        }
    }
    const double program = median(times[0], rounds), yardstick = median(times[1], rounds);
    printf("exec to window mapped, median of %d starts: %s %.3f s, %s %.3f s, ratio %.2f\n", rounds,
           argv[2], program, argv[3], yardstick, program / yardstick);
    free(times[0]);
    free(times[1]);
    xcb_disconnect(x);
    return 0;
}
