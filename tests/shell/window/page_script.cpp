#include "tests/shell/window/page_script.h"

#include <jsc/jsc.h>

namespace quintark::window_test {

namespace {

// Evaluates one script; on an exception returns its text prefixed "exception: ".
std::string evaluate(JSCContext* context, const std::string& code) {
  JSCValue* value = jsc_context_evaluate(context, code.c_str(), static_cast<gssize>(code.size()));
  std::string text;
  if (JSCException* exception = jsc_context_get_exception(context)) {
    text = std::string("exception: ") + jsc_exception_get_message(exception);
    jsc_context_clear_exception(context);
  } else if (value) {
    char* raw = jsc_value_to_string(value);
    text = raw ? raw : "";
    g_free(raw);
  }
  if (value) g_object_unref(value);
  return text;
}

}  // namespace

std::string runInPage(const std::string& setup, const std::string& script, const std::string& readBack) {
  // One virtual machine for the whole run, never destroyed: tearing a VM down
  // goes through shared_ptr code that the sanitizers' instrumented copy claims.
  static JSCVirtualMachine* const machine = jsc_virtual_machine_new();
  JSCContext* context = jsc_context_new_with_virtual_machine(machine);
  std::string result = evaluate(context, setup);
  if (!result.starts_with("exception: ")) result = evaluate(context, script);
  if (!result.starts_with("exception: ")) result = evaluate(context, readBack);
  g_object_unref(context);
  return result;
}

}  // namespace quintark::window_test
