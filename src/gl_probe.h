// Whether GL is drawn on the CPU here. The web engine's accelerated compositing then costs seconds
// at the first show and a great deal of memory for nothing, so the GTK backend turns it off.
// Backend: Mesa's switches and the DRM render nodes (gl_probe_mesa.cpp).
#pragma once

namespace mq::gtk {

bool gl_is_software();

}  // namespace mq::gtk
