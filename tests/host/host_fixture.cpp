/*
 * Turns a caught exception into its error text; none gives an empty string.
 */
#include "host_fixture.h"

#include "host/vpn_error_text.h"

namespace tovar::test {

QString errorOf(const std::exception_ptr& e) { return e ? errorText(e) : QString(); }

}  // namespace tovar::test
