/*
 * Process entry: runs the shell on the GTK layer with system services.
 */
#include "gtk_layer.h"
#include "startup.h"

int main() {
  mq::run(mq::gtk::layer(), mq::system_os());
  return 0;
}
