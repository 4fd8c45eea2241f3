/*
 * Runs one core command from the command line and prints its reply as JSON. Arguments are checked
 * first, so a usage mistake throws before the core is called; the reply then becomes either an
 * error object or a result object, and the exit code follows that choice.
 */
#include "base/text/data_url.h"
#include "cli/cli.h"

namespace varnook::cli {

namespace {

int runInvoke(CliEnvironment& env, const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) throw UsageError{"expected <command> [<json-object> | -]"};
  Json commandArgs = Json::object();
  if (args.size() == 2) {
    if (args[1] == "-") {
      commandArgs = readJsonArgument("-");
    } else {
      // A parse failure comes back as a discarded value, so it needs its own check before the
      // object check below.
      commandArgs = parseJsonOrDiscarded(args[1]);
      if (commandArgs.is_discarded()) throw UsageError{"arguments are not valid JSON"};
    }
    // Covers both input routes: valid JSON such as [1] or 5 is still refused.
    if (!commandArgs.is_object()) throw UsageError{"arguments must be a JSON object"};
  }
  const frontend::CommandReply reply = env.core().invokeAndWait(args[0], std::move(commandArgs));
  if (reply.isError()) {
    printJson(env.out(), Json{{"error", reply.errorMessage()}}, -1);
    return kExitFailed;
  }
  // A reply with bytes beside its text (an image and its media type) is
  // printed as the data URL of those bytes.
  const Json result = reply.bytes() ? Json(text::makeDataUrl(reply.value(), *reply.bytes())) : reply.payload();
  printJson(env.out(), Json{{"result", result}}, -1);
  return kExitOk;
}

const CliRegistration registration{{"invoke", "invoke <command> [<json-object> | -]",
                                    "Runs one core command and prints {\"result\": ...} or {\"error\": ...}; an image a command "
                                    "answers as bytes is printed as its data URL.",
                                    runInvoke}};

}  // namespace

}  // namespace varnook::cli
