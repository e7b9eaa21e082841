// The GTK 3 + WebKitGTK backend of the desktop web-view layer.
#pragma once
#include "layer.h"

namespace mq::gtk {
Layer& layer();
}
