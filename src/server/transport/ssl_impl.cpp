// Asio's TLS implementation, compiled once beside Asio's own (see
// common/runtime/asio_impl.cpp).
#include <boost/asio/ssl/impl/src.hpp>
