#include "app/local_command.hpp"

#include <charconv>

#include "common/env.hpp"
#include "common/json.hpp"
#include "common/overloaded.hpp"

namespace zarn::app {

std::uint16_t local_command_port() {
  auto text = env_var("ZARN_LOCAL_COMMAND_PORT");
  if (!text) return kLocalCommandPort;
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), port);
  if (ec != std::errc() || end != text->data() + text->size() || port == 0) return kLocalCommandPort;
  return port;
}

std::string serialize_local_command(const LocalHostCommand& command) {
  Json json = Json::object();
  std::visit(Overloaded{
                 [&](const ActivateCommand&) { json["type"] = "activate"; },
                 [&](const EnrollCommand& enroll) {
                   json["type"] = "enroll";
                   json["server_url"] = enroll.server_url;
                   json["token"] = enroll.token;
                 },
             },
             command);
  return to_compact_json(json);
}

Result<LocalHostCommand> parse_local_command(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return std::move(json).error();
  auto object = JsonObject::from(*json, "local command");
  if (!object) return std::move(object).error();
  auto type = object->string("type");
  if (!type) return std::move(type).error();
  if (*type == "activate") return LocalHostCommand{ActivateCommand{}};
  if (*type != "enroll") return fail("unknown local command type");
  auto server_url = object->string("server_url");
  if (!server_url) return std::move(server_url).error();
  auto token = object->string("token");
  if (!token) return std::move(token).error();
  return LocalHostCommand{EnrollCommand{std::move(*server_url), std::move(*token)}};
}

agent::AppEvent to_app_event(LocalHostCommand command) {
  return std::visit(Overloaded{
                        [](ActivateCommand) -> agent::AppEvent { return agent::events::ActivateWindow{}; },
                        [](EnrollCommand enroll) -> agent::AppEvent {
                          return agent::events::EnrollmentHandoff{std::move(enroll.server_url),
                                                                  std::move(enroll.token)};
                        },
                    },
                    std::move(command));
}

}  // namespace zarn::app
