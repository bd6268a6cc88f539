#include "app/local_command.hpp"

#include <charconv>

#include "common/env.hpp"
#include "common/json.hpp"
#include "common/overloaded.hpp"
#include "common/try.hpp"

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
  ZARN_TRY(auto json, parse_json(text));
  ZARN_TRY(auto object, JsonObject::from(json, "local command"));
  ZARN_TRY(auto type, object.string("type"));
  if (type == "activate") return LocalHostCommand{ActivateCommand{}};
  if (type != "enroll") return fail("unknown local command type");
  ZARN_TRY(auto server_url, object.string("server_url"));
  ZARN_TRY(auto token, object.string("token"));
  return LocalHostCommand{EnrollCommand{std::move(server_url), std::move(token)}};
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
