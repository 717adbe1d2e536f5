// Asio's separately compiled implementation, built once for the whole program.
#include <boost/asio/impl/src.hpp>
