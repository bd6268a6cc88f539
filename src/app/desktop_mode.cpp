#include "app/desktop_mode.hpp"

#include <csignal>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "app/headless_window.hpp"
#include "app/host_agent_app.hpp"

namespace zarn::app {

namespace asio = boost::asio;

Status run_desktop_app(const agent::Args& args, std::shared_ptr<AsyncRuntime> runtime) {
  auto window = std::make_shared<HeadlessWindow>();
  auto signals = std::make_shared<asio::signal_set>(runtime->executor(), SIGINT, SIGTERM);
  signals->async_wait([signals, window](const boost::system::error_code& error, int) {
    if (!error) window->stop();
  });
  {
    HostAgentApp app(agent::Args(args), runtime);
    while (window->next_frame(app.update(*window, false))) {
    }
    app.on_exit();
  }
  // The handler owns the signal set; cancelling on the runtime lets it go.
  asio::post(runtime->executor(), [signals] {
    boost::system::error_code ignored;
    signals->cancel(ignored);
  });
  return {};
}

}  // namespace zarn::app
