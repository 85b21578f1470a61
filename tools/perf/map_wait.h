// What mapwait and vcwait share: exec a program and time (CLOCK_MONOTONIC from just before
// fork/exec) until its first top-level, non-override-redirect window whose _NET_WM_PID == child pid
// is mapped (MapNotify seen on the root window via SubstructureNotifyMask: no polling granularity).
// Results are written to RESULTFILE as "key value" lines as soon as each is known; the helper then
// stays as the parent and waits for the child so that it is reaped when the caller kills it.
// usage: <helper> RESULTFILE TIMEOUT_MS prog args...
#ifndef VELMORIX_PERF_MAP_WAIT_H
#define VELMORIX_PERF_MAP_WAIT_H

#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
static int xerr(Display *d, XErrorEvent *e) {
    (void)d;
    (void)e;
    return 0;
}

static long win_pid(Display *d, Window w, Atom a) {
    Atom type;
    int fmt;
    unsigned long n, after;
    unsigned char *p = NULL;
    long pid = -1;
    if (XGetWindowProperty(d, w, a, 0, 1, False, XA_CARDINAL, &type, &fmt, &n, &after, &p) ==
            Success &&
        p) {
        if (n == 1 && fmt == 32)
            pid = (long)*(unsigned long *)p;
        XFree(p);
    }
    return pid;
}

struct map_wait {
    const char *result_file;
    FILE *out;
    Display *d;
    Window root;
    int sw, sh;
    pid_t child;
    double t0;
    Window found; // the child's window, once mapped
    double tmap;  // when it was mapped, in ms after t0
};

// Starts the program and waits for its window. Answers -1 when the run goes on (w->found is the
// window), or the helper's exit status when it ends here: 2 for bad arguments or no display, 1
// when the child exited before mapping a window, 0 when none was mapped in time (the child is
// then waited for).
static int map_wait_start(struct map_wait *w, const char *helper, int argc, char **argv) {
    memset(w, 0, sizeof *w);
    if (argc < 4) {
        fprintf(stderr, "usage: %s RESULTFILE TIMEOUT_MS prog args...\n", helper);
        return 2;
    }
    w->result_file = argv[1];
    double timeout = atof(argv[2]);
    w->out = fopen(w->result_file, "w");
    if (!w->out) {
        perror("result file");
        return 2;
    }
    setvbuf(w->out, NULL, _IOLBF, 0);
    Display *d = w->d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "cannot open display\n");
        return 2;
    }
    XSetErrorHandler(xerr);
    int scr = DefaultScreen(d);
    w->root = RootWindow(d, scr);
    w->sw = DisplayWidth(d, scr);
    w->sh = DisplayHeight(d, scr);
    Atom netpid = XInternAtom(d, "_NET_WM_PID", False);
    XSelectInput(d, w->root, SubstructureNotifyMask);
    XSync(d, False);
    int xfd = ConnectionNumber(d);
    fcntl(xfd, F_SETFD, FD_CLOEXEC);
    fcntl(fileno(w->out), F_SETFD, FD_CLOEXEC);

    w->t0 = now_ms();
    pid_t child = w->child = fork();
    if (child == 0) {
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    fprintf(w->out, "pid %d\n", (int)child);

    int status;
    int exited = 0;
    while (!w->found) {
        if (waitpid(child, &status, WNOHANG) == child) {
            exited = 1;
            break;
        }
        if (now_ms() - w->t0 > timeout)
            break;
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == MapNotify && ev.xmap.event == w->root) {
                double t = now_ms() - w->t0;
                long p = win_pid(d, ev.xmap.window, netpid);
                fprintf(w->out, "mapnotify %.1f win=0x%lx pid=%ld override_redirect=%d\n", t,
                        ev.xmap.window, p, ev.xmap.override_redirect);
                if (!w->found && !ev.xmap.override_redirect && p == child) {
                    w->found = ev.xmap.window;
                    w->tmap = t;
                }
            }
        }
        if (w->found)
            break;
        struct pollfd pfd = {xfd, POLLIN, 0};
        poll(&pfd, 1, 5);
    }
    if (exited) {
        fprintf(w->out, "exited_before_map status=%d\n", status);
        return 1;
    }
    if (!w->found) {
        fprintf(w->out, "timeout_no_map\n");
        XCloseDisplay(d);
        fclose(w->out);
        waitpid(child, &status, 0);
        return 0;
    }
    fprintf(w->out, "map_ms %.1f\nwindow 0x%lx\n", w->tmap, w->found);
    return -1;
}

// Ends a run that got past the map: "done", then waits for the child.
static int map_wait_finish(struct map_wait *w) {
    int status;
    fprintf(w->out, "done\n");
    XCloseDisplay(w->d);
    fclose(w->out);
    waitpid(w->child, &status, 0);
    return 0;
}

#endif
