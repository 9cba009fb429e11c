#pragma once
#include <string_view>
namespace varnel { std::string_view Tr(std::string_view english); }
