// The shell's start-up: the process entry, the bridge key and the application context.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "app_context.h"
#include "layer.h"

namespace mq {

// Operating-system services that start-up uses; tests substitute failing ones.
struct Os {
  std::function<Status(std::span<uint8_t> out)> random_bytes;
  // Runs `task` on a new thread with the given stack size and waits for it to end.
  std::function<Status(size_t stack_bytes, const std::string& name, std::function<void()> task)> run_on_thread;
};
Os system_os();

inline constexpr size_t kStartupStackBytes = 8 * 1024 * 1024;

// Z85 text of `bytes` (a multiple of 4 long).
std::string z85_encode(std::span<const uint8_t> bytes);

Result<AppContext> build_app_context(std::unique_ptr<Assets> assets);

// The process entry: never returns with a real backend.
void run(Layer& layer, const Os& os);

// Drawn at build time (icons/draw_icons.cpp).
extern const unsigned char kWindowIconRgba[];  // 32 x 32, straight RGBA

}  // namespace mq
