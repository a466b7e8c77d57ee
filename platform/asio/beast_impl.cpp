// The one translation unit that compiles Beast
// (BOOST_BEAST_SEPARATE_COMPILATION is defined for the whole tree).
#include <boost/beast/src.hpp>
