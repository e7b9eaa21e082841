// One shell per storage folder: two would share (and fight over) one web storage. The first start
// holds the folder's claim; a later start of the same user reaches it instead, which asks the first
// for its panel. A later start that reaches a shell on its way out waits for it to end, then holds
// the folder itself.
// Backend: an abstract Unix socket served from the GLib main loop (single_instance_linux.cpp).
#pragma once
#include <functional>
#include <memory>
#include <string>

namespace mq::gtk {

class SingleInstance {
 public:
  enum class Outcome { First, Other, Failed };

  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // First: this process now holds the folder. Other: a running shell holds it and has been asked for
  // its panel. Failed: neither could be settled.
  Outcome claim(const std::string& folder);
  // After First: calls `on_request`, on the main loop, for each later start of the same user.
  void serve(std::function<void()> on_request);
  // This process is ending: later starts are no longer served but told to wait for its end.
  void end();

  struct State;

 private:
  enum class Answer { Served, Ended, Gone, Stuck };
  static constexpr int kAnswerWaitMs = 5000;
  static constexpr int kEndWaitMs = 15000;
  static Answer await_answer(int peer);
  std::unique_ptr<State> state_;
};

}  // namespace mq::gtk
