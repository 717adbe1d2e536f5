// Beast's separately compiled implementation, built once for the program.
#include <boost/beast/src.hpp>
