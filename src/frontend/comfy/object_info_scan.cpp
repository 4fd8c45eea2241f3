#include "frontend/comfy/object_info_scan.h"

#include <algorithm>

namespace varnook::frontend {

namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Streams the document; builds JSON only below the captured top-level members.
class CatalogueScanner final : public nlohmann::json_sax<Json> {
 public:
  CatalogueScanner(const std::vector<std::string>& watched, const std::vector<std::string>& captured)
      : watched_(watched), captured_(captured) {}

  ObjectInfoScan result;

  bool null() override { return value(Json(nullptr)); }
  bool boolean(bool v) override { return value(Json(v)); }
  bool number_integer(number_integer_t v) override { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
  bool string(string_t& v) override {
    if (depth_ > 0 && (!capturing_ || skipping_ > 0)) return true;
    return value(Json(std::move(v)));
  }
  bool binary(binary_t&) override { return value(Json()); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth_ == 1) {
      topKey_ = k;
      const bool capture = listed(captured_, k);
      if (capture || listed(watched_, k)) result.presentClasses.insert(k);
      capturing_ = capture;
      if (capture) stack_.clear();
    } else if (capturing_) {
      pendingKey_ = std::move(k);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A value (scalar or a container just opened); returns where a container went.
  Json* place(Json v) {
    if (depth_ == 1) {
      Json& slot = result.nodes[topKey_];
      slot = std::move(v);
      return &slot;
    }
    Json& parent = *stack_.back();
    if (parent.is_object()) {
      Json& slot = parent[pendingKey_];
      slot = std::move(v);
      return &slot;
    }
    parent.push_back(std::move(v));
    return &parent.back();
  }

  bool value(Json v) {
    if (depth_ == 0) {
      result.kind = ObjectInfoScan::Kind::NotObject;
    } else if (capturing_ && skipping_ == 0) {
      place(std::move(v));
    }
    return true;
  }

  // Containers are made only while capturing: most of a catalogue is skipped.
  bool open(bool isObject) {
    if (depth_ == 0) {
      result.kind = isObject ? ObjectInfoScan::Kind::Object : ObjectInfoScan::Kind::NotObject;
    } else if (capturing_ && (skipping_ > 0 || depth_ > kMaxCapturedDepth)) {
      ++skipping_;
    } else if (capturing_) {
      // Only the innermost open container ever grows, so the pointers to its
      // ancestors on the stack stay valid.
      stack_.push_back(place(isObject ? Json::object() : Json::array()));
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (capturing_ && skipping_ > 0) {
      --skipping_;
    } else if (capturing_ && depth_ >= 1) {
      stack_.pop_back();
      if (depth_ == 1) capturing_ = false;
    }
    return true;
  }

  const std::vector<std::string>& watched_;
  const std::vector<std::string>& captured_;
  // Node descriptions are a few levels deep. Anything deeper than outside
  // JSON may ever be is left out (the rest of the catalogue stays usable):
  // copying or walking such a value recursively could exhaust the stack.
  static constexpr int kMaxCapturedDepth = kMaxJsonDepth;

  int depth_ = 0;
  int skipping_ = 0;  // open containers below the depth limit
  bool capturing_ = false;
  std::string topKey_;
  std::string pendingKey_;
  std::vector<Json*> stack_;
};

}  // namespace

ObjectInfoScan scanObjectInfoText(std::string_view text, const std::vector<std::string>& watched,
                                  const std::vector<std::string>& captured) {
  CatalogueScanner scanner(watched, captured);
  const bool ok = Json::sax_parse(text.data(), text.data() + text.size(), &scanner);
  if (!ok) return ObjectInfoScan{};
  ObjectInfoScan result = std::move(scanner.result);
  if (result.kind != ObjectInfoScan::Kind::Object) {
    result.presentClasses.clear();
    result.nodes.clear();
  }
  return result;
}

ObjectInfoScan scanObjectInfoDocument(const Json& catalogue, const std::vector<std::string>& watched,
                                  const std::vector<std::string>& captured) {
  ObjectInfoScan result;
  if (!catalogue.is_object()) {
    result.kind = ObjectInfoScan::Kind::NotObject;
    return result;
  }
  result.kind = ObjectInfoScan::Kind::Object;
  for (const auto* names : {&watched, &captured}) {
    for (const std::string& name : *names) {
      const auto it = catalogue.find(name);
      if (it == catalogue.end()) continue;
      result.presentClasses.insert(name);
      if (names == &captured) result.nodes[name] = *it;
    }
  }
  return result;
}

}  // namespace varnook::frontend
