#include "gl_probe.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

namespace mq::gtk {

// Mesa draws GL on the CPU when told so, or when no render node is there for this user.
bool gl_is_software() {
  auto env_is = [](const char* name, std::initializer_list<const char*> values) {
    const char* v = std::getenv(name);
    if (!v) return false;
    for (const char* want : values)
      if (std::string(v) == want) return true;
    return false;
  };
  if (env_is("LIBGL_ALWAYS_SOFTWARE", {"1", "true", "yes"})) return true;
  if (env_is("GALLIUM_DRIVER", {"llvmpipe", "softpipe", "swr"})) return true;
  GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
  if (!dri) return true;
  bool render_node = false;
  while (const char* name = g_dir_read_name(dri))
    if (g_str_has_prefix(name, "renderD") &&
        g_access((std::string("/dev/dri/") + name).c_str(), R_OK | W_OK) == 0)
      render_node = true;
  g_dir_close(dri);
  return !render_node;
}

}  // namespace mq::gtk
