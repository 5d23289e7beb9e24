#pragma once

#include <type_traits>

namespace base {

// What a pool of threads may run over bands of rows: a function of a band's first row and the
// row past its last, given as `Row`, that cannot throw. A throw on a helper thread would end the
// process, and one on the caller would unwind while the helpers still run the function. It is
// called through a reference to what it was given, so a non-const one takes the non-const call.
template <class F, class Row>
concept BandFunction =
    std::is_nothrow_invocable_v<std::add_lvalue_reference_t<std::remove_reference_t<F>>, Row, Row>;

}  // namespace base
