// worker runtime
