// The one translation unit that compiles asio and its TLS support
// (BOOST_ASIO_SEPARATE_COMPILATION is defined for the whole tree).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
