// Default options of the sanitizer runtimes, built into every executable of the sanitizer
// build: the first finding ends the process with a failing status, and leaks are findings.
extern "C" {

const char* __asan_default_options() {
  return "detect_leaks=1:halt_on_error=1:check_initialization_order=1:strict_init_order=1:"
         "detect_stack_use_after_return=1:strict_string_checks=1";
}

const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}
}
