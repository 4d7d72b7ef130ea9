/* dying-helper: stands in for dazive-webview in the tests of a helper that dies. It runs the real
 * helper with the same standard input and relays its window id line, and kills it (SIGKILL) at a
 * chosen moment; then it ends too, so that the host sees its helper die.
 *
 *   DAZIVE_DYING_HELPER   the real helper
 *   DAZIVE_DYING_MODE     when the helper dies:
 *     start:MS    MS ms after it started, before the host has its window id (an id that comes
 *                 earlier is held back): the host is starting it or waiting for the id
 *     dead-id     once the id has come: the helper is killed and reaped, then the id is passed on,
 *                 so that the host embeds a window that is gone
 *     embed:US    US microseconds after the id was passed on: the host is embedding the window
 *     later:MS    MS ms after the id was passed on: the page shows, the host resizes, closes or
 *                 reopens its window
 *     random      one of these at a random time, drawn anew by every helper (the default)
 *   DAZIVE_DYING_LOG      a file that gets one line per helper: "MODE killed" when it was killed,
 *                         "MODE ended" when it ended first (the host closed it)
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static pid_t child = -1;

static double nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static void forwardTerm(int sig)
{
    (void)sig;
    if (child > 0) kill(child, SIGTERM);
}

static void logLine(const char* mode, const char* what)
{
    const char* path = getenv("DAZIVE_DYING_LOG");
    if (path == NULL || path[0] == '\0') return;
    char line[128];
    int n = snprintf(line, sizeof line, "%s %s\n", mode, what);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, line, (size_t)n) < 0) { /* nothing to be done */
    }
    close(fd);
}

/* Kills the helper and waits until it is gone. */
static void killHelper(const char* mode)
{
    kill(child, SIGKILL);
    while (waitpid(child, NULL, 0) < 0 && errno == EINTR) {}
    logLine(mode, "killed");
}

/* Waits up to `ms` (forever when negative) for the helper to end by itself; true when it did. */
static int helperEnded(double ms)
{
    const double until = nowMs() + ms;
    for (;;) {
        pid_t r = waitpid(child, NULL, WNOHANG);
        if (r == child || (r < 0 && errno != EINTR)) return 1;
        if (ms >= 0 && nowMs() >= until) return 0;
        usleep(2000);
    }
}

int main(void)
{
    const char* helper = getenv("DAZIVE_DYING_HELPER");
    if (helper == NULL || helper[0] == '\0') {
        fprintf(stderr, "dying-helper: DAZIVE_DYING_HELPER names no helper\n");
        return 2;
    }
    char mode[64];
    const char* given = getenv("DAZIVE_DYING_MODE");
    snprintf(mode, sizeof mode, "%s", given != NULL && given[0] != '\0' ? given : "random");
    if (strcmp(mode, "random") == 0) {
        struct timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        srand((unsigned)(t.tv_nsec ^ (getpid() << 16)));
        const int pick = rand() % 100;
        if (pick < 30) snprintf(mode, sizeof mode, "start:%d", rand() % 1500);
        else if (pick < 40) snprintf(mode, sizeof mode, "dead-id");
        else if (pick < 60) snprintf(mode, sizeof mode, "embed:%d", rand() % 20000);
        else snprintf(mode, sizeof mode, "later:%d", 20 + rand() % 4000);
    }
    const char* colon = strchr(mode, ':');
    const long amount = colon != NULL ? atol(colon + 1) : 0;

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return 2;
    // the real helper quits when its parent (this program) is gone
    char parent[32];
    snprintf(parent, sizeof parent, "%d", (int)getpid());
    setenv("DAZIVE_PARENT_PID", parent, 1);
    child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        execl(helper, helper, (char*)NULL);
        _exit(127);
    }
    close(out[1]);
    signal(SIGTERM, forwardTerm);
    signal(SIGPIPE, SIG_IGN);

    if (strncmp(mode, "start:", 6) == 0) {
        // hold back whatever the helper says until it is killed
        if (helperEnded((double)amount)) logLine(mode, "ended");
        else killHelper(mode);
        return 0;
    }

    // the id line
    char id[64];
    size_t length = 0;
    while (length < sizeof id - 1 && (length == 0 || id[length - 1] != '\n')) {
        ssize_t n = read(out[0], id + length, sizeof id - 1 - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += (size_t)n;
    }
    if (length == 0 || id[length - 1] != '\n') {
        helperEnded(-1);
        logLine(mode, "ended");
        return 0;
    }
    if (strcmp(mode, "dead-id") == 0) killHelper(mode);
    if (write(STDOUT_FILENO, id, length) < 0) { /* the host is gone */
    }
    if (strcmp(mode, "dead-id") == 0) return 0;

    if (strncmp(mode, "embed:", 6) == 0) {
        usleep((useconds_t)amount);
        killHelper(mode);
        return 0;
    }
    if (helperEnded((double)amount)) logLine(mode, "ended");
    else killHelper(mode);
    return 0;
}
