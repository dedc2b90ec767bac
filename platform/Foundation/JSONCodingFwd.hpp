// The names a record's header needs to declare its JSON coding (`fromJSON`, `toJSON`, a JSONCoding
// specialisation) without the whole JSON library. The record's source file includes JSONCoding.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace quillcast::platform {

using JSON = nlohmann::json;
class JSONDecoder;
class JSONEncoder;
template <class T>
struct JSONCoding;

}  // namespace quillcast::platform
