#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace vexa {

// The answer channel of one page request. Exactly one of the two is called,
// once, from any thread; the shell delivers it on its main thread.
class CommandReply {
  public:
    virtual ~CommandReply() = default;
    virtual void resolve(std::string json_text) = 0;
    virtual void reject(std::string json_text) = 0;
};

struct CommandRequest {
    std::string name;
    nlohmann::ordered_json args;  // the page's argument object
    std::shared_ptr<CommandReply> reply;
};

}  // namespace vexa
