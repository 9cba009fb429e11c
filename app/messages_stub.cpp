#include "app/messages.h"

namespace varnel {

// Until the catalogues are built in, every text is its English original.
std::string_view Tr(std::string_view english) { return english; }

}  // namespace varnel
