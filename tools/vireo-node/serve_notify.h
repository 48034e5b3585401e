// serve's notification options (--notify, --webhook, --mqtt and theirs,
// --public-url) and the front that runs the notifiers.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tools/vireo-node/command_line.h"
#include "tools/vireo-node/hub/front.h"
#include "tools/vireo-node/hub/notify/notifiers.h"

namespace vnode {

// The checks of their values.
std::optional<std::string> CheckHttpUrlOption(const std::string& value);
std::optional<std::string> CheckMqttUrlOption(const std::string& value);
std::optional<std::string> CheckMqttHostName(const std::string& value);
std::optional<std::string> CheckFileOption(const std::string& value);

// The options as serve's command line gave them (answer links apart).
hub::NotifyOptions NotifyOptionsFrom(const CommandLine& line);

// The node view's address for every front: --public-url when given, else
// the web console's --web (https when it serves TLS; a console on every
// address named by the host name). Nothing, with the reason, for a
// --public-url that will not do.
std::optional<hub::AnswerLinks> ServeAnswerLinks(const std::string& publicUrl, const std::string& webHost, int webPort,
                                                 bool tls, std::string& error);

// Starts the notifiers the options ask for on the context's hub, their
// links the context's answerUrl. Null with error empty when none is asked
// for; null with the reason when an option will not work.
std::unique_ptr<hub::Front> StartNotifyFront(const hub::ServeContext& context, hub::NotifyOptions options,
                                             std::string& error);

}  // namespace vnode
