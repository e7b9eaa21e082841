#define _GNU_SOURCE  /* memmem */
/* A second kind of load client for bench/service.sh, written as a plain C client would be: keep-alive with
 * TCP_NODELAY, one request at a time per connection, each answer read into a buffer that starts small and
 * doubles as it fills. Servers can look fast to one client and slow to this one.
 *
 * usage: marblequill-service-growing-client PORT CLIENTS TOTAL REQUEST
 * Prints "REQ_PER_S P50_MS P99_MS FAILED" on one line. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kFirstBuffer = 4096 };

static int port, total;
static const char *request;
static size_t request_len;
static atomic_int next_request, failed;
static double *latencies;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int open_connection(void) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  struct timeval tv = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(fd, (struct sockaddr *)&to, sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

/* One request and its whole answer; 0 when the connection failed or the status was not 200. */
static int exchange(int fd) {
  for (size_t sent = 0; sent < request_len;) {
    ssize_t n = send(fd, request + sent, request_len - sent, MSG_NOSIGNAL);
    if (n <= 0) return 0;
    sent += (size_t)n;
  }
  size_t cap = kFirstBuffer, len = 0, want = 0;
  char *buf = malloc(cap);
  int ok = 0;
  for (;;) {
    if (len == cap) {
      cap *= 2;
      buf = realloc(buf, cap);
    }
    ssize_t n = recv(fd, buf + len, cap - len, 0);
    if (n <= 0) break;
    len += (size_t)n;
    if (!want) {
      char *end = memmem(buf, len, "\r\n\r\n", 4);
      if (!end) continue;
      size_t head = (size_t)(end - buf) + 4;
      size_t body = 0;
      for (char *line = buf; line && line < end; line = memchr(line, '\n', (size_t)(end - line))) {
        if (*line == '\n') ++line;
        if (strncasecmp(line, "content-length:", 15) == 0) body = strtoul(line + 15, NULL, 10);
      }
      want = head + body;
      ok = len > 12 && strncmp(buf + 9, "200", 3) == 0;
    }
    if (len >= want) break;
  }
  free(buf);
  return ok && len == want;
}

static void *client(void *arg) {
  (void)arg;
  int fd = open_connection();
  for (int i; (i = atomic_fetch_add(&next_request, 1)) < total;) {
    double t0 = now_ms();
    /* A kept-alive connection the server has closed is opened again once. */
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd < 0) fd = open_connection();
      if (fd >= 0 && exchange(fd)) break;
      if (fd >= 0) close(fd);
      fd = -1;
      if (attempt == 1) atomic_fetch_add(&failed, 1);
    }
    latencies[i] = now_ms() - t0;
  }
  if (fd >= 0) close(fd);
  return NULL;
}

static int by_value(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s PORT CLIENTS TOTAL REQUEST\n", argv[0]);
    return 2;
  }
  port = atoi(argv[1]);
  int clients = atoi(argv[2]);
  total = atoi(argv[3]);
  request = argv[4];
  request_len = strlen(request);
  latencies = calloc((size_t)total, sizeof *latencies);
  pthread_t *threads = calloc((size_t)clients, sizeof *threads);
  double start = now_ms();
  for (int c = 0; c < clients; ++c) pthread_create(&threads[c], NULL, client, NULL);
  for (int c = 0; c < clients; ++c) pthread_join(threads[c], NULL);
  double seconds = (now_ms() - start) / 1e3;
  qsort(latencies, (size_t)total, sizeof *latencies, by_value);
  printf("%.0f %.3f %.3f %d\n", total / seconds, latencies[total / 2], latencies[(size_t)(total * 0.99)], atomic_load(&failed));
  return 0;
}
