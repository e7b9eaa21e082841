/* Timing probes for the shell bench, on the X server in $DISPLAY.
 *   probe icon NAME CMD [ARGS...]  starts CMD and prints the ms until a window of class NAME exists
 *   probe frame X Y RX RY RW RH    clicks at X,Y and prints the ms until the RW x RH area at RX,RY
 *                                  holds a drawn page (more than a few colours)
 *   probe start RX RY RW RH CMD [ARGS...]
 *                                  starts CMD and prints its pid, then the ms until that area holds
 *                                  a drawn page */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void nap_ms(int ms) {
  struct timespec t = {0, ms * 1000000L};
  nanosleep(&t, NULL);
}

static int has_class(Display *d, Window w, const char *name) {
  XClassHint hint;
  int found = 0;
  if (XGetClassHint(d, w, &hint)) {
    found = (hint.res_name && strcmp(hint.res_name, name) == 0);
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  if (found) return 1;
  Window root, parent, *kids = NULL;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && !found; i++) found = has_class(d, kids[i], name);
  if (kids) XFree(kids);
  return found;
}

/* Distinct colours on a coarse grid: a blank or half-made window shows one or two. */
static int colours(Display *d, int x, int y, int w, int h) {
  XImage *img = XGetImage(d, DefaultRootWindow(d), x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  if (!img) return 0;
  unsigned long seen[64];
  int n = 0;
  for (int j = 0; j < h && n < 64; j += 23)
    for (int i = 0; i < w && n < 64; i += 19) {
      unsigned long p = XGetPixel(img, i, j);
      int k = 0;
      while (k < n && seen[k] != p) k++;
      if (k == n) seen[n++] = p;
    }
  XDestroyImage(img);
  return n;
}

/* Windows come and go while the tree is walked. */
static int ignore_errors(Display *d, XErrorEvent *e) {
  (void)d; (void)e;
  return 0;
}

static pid_t spawn(char **cmd) {
  pid_t pid = fork();
  if (pid == 0) {
    /* The program outlives the probe: it must not hold the caller's output open. */
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execvp(cmd[0], cmd);
    _exit(127);
  }
  return pid;
}

/* Waits (up to 30 s from t0) for the area to hold a drawn page and prints the ms since t0. */
static int await_drawn(Display *d, double t0, int rx, int ry, int rw, int rh) {
  while (colours(d, rx, ry, rw, rh) < 12) {
    if (now_ms() - t0 > 30000) return 1;
    nap_ms(2);
  }
  printf("%.0f", now_ms() - t0);
  return 0;
}

int main(int argc, char **argv) {
  Display *d = XOpenDisplay(NULL);
  if (!d || argc < 3) return 2;
  XSetErrorHandler(ignore_errors);
  if (strcmp(argv[1], "icon") == 0 && argc >= 4) {
    double t0 = now_ms();
    spawn(argv + 3);
    while (!has_class(d, DefaultRootWindow(d), argv[2])) {
      if (now_ms() - t0 > 20000) return 1;
      nap_ms(1);
    }
    printf("%.0f\n", now_ms() - t0);
    return 0;
  }
  if (strcmp(argv[1], "frame") == 0 && argc == 8) {
    int x = atoi(argv[2]), y = atoi(argv[3]), rx = atoi(argv[4]), ry = atoi(argv[5]), rw = atoi(argv[6]), rh = atoi(argv[7]);
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XSync(d, False);
    double t0 = now_ms();
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    int failed = await_drawn(d, t0, rx, ry, rw, rh);
    printf("\n");
    return failed;
  }
  if (strcmp(argv[1], "start") == 0 && argc >= 7) {
    double t0 = now_ms();
    printf("%d ", (int)spawn(argv + 6));
    int failed = await_drawn(d, t0, atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
    printf("\n");
    return failed;
  }
  return 2;
}
