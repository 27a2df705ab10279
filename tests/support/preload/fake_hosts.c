/* getaddrinfo() for tests: answers the names listed in TESSARIL_FAKE_HOSTS
 * ("name=address,name=address") with their addresses, fails at once for any other name under the
 * reserved ".test" domain (no resolver is ever asked about those), and passes every other name
 * on. Preloaded into the test proxy, and linked into test programs that need a name of their
 * own, it lets a loopback server have a name that only the intended party can resolve. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

typedef int (*getaddrinfo_fn)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

/* Copies the address for node into out (size n); 0 when node is not listed. */
static int lookup(const char* node, char* out, size_t n) {
  const char* map = getenv("TESSARIL_FAKE_HOSTS");
  size_t len = strlen(node);
  if (!map || len == 0) return 0;
  for (const char* p = map; *p;) {
    const char* end = strchr(p, ',');
    if (!end) end = p + strlen(p);
    const char* eq = memchr(p, '=', (size_t)(end - p));
    if (eq && (size_t)(eq - p) == len && strncasecmp(p, node, len) == 0 &&
        (size_t)(end - eq - 1) < n) {
      memcpy(out, eq + 1, (size_t)(end - eq - 1));
      out[end - eq - 1] = '\0';
      return 1;
    }
    p = *end ? end + 1 : end;
  }
  return 0;
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** res) {
  static getaddrinfo_fn real;
  if (!real) {
    /* POSIX guarantees dlsym's object pointer converts to a function pointer; ISO C does not. */
    void* sym = dlsym(RTLD_NEXT, "getaddrinfo");
    memcpy(&real, &sym, sizeof real);
  }
  char addr[64];
  if (node && lookup(node, addr, sizeof addr)) {
    struct addrinfo h;
    memset(&h, 0, sizeof h);
    if (hints) h = *hints;
    h.ai_flags |= AI_NUMERICHOST;
    h.ai_family = AF_UNSPEC;
    return real(addr, service, &h, res);
  }
  if (node) {
    size_t len = strlen(node);
    if (len >= 5 && strcasecmp(node + len - 5, ".test") == 0) return EAI_NONAME;
  }
  return real(node, service, hints, res);
}
