/*
 * Turns a span of node numbers into node files in one directory, and reads back which numbers a
 * directory holds. PlanBbsDir builds one plan per node, and WriteBbsDir takes those plans and puts
 * one shared template beside the first node's door record. Typed ranges and CONFIG file names pass
 * the same number check, so both keep to 1 to 255.
 */
#include "tools/vireo-node/bbs_dir.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

namespace vnode {
namespace {

constexpr const char* kTemplateName = "VRDOOR.TPL";

bool NodeNumber(const std::string& text, int& n) {
  // The three-digit limit keeps std::stoi from overflowing; "007" passes as 7.
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  n = std::stoi(text);
  return n >= 1 && n <= 255;
}

bool ParseRange(const std::string& value, NodeRange& r) {
  const size_t dash = value.find('-');
  if (dash == std::string::npos) {
    if (!NodeNumber(value, r.first)) return false;
    r.last = r.first;
    return true;
  }
  // "3-8" gives 3 and 8; "3-" leaves an empty half and "1-2-3" leaves "2-3", so both are refused.
  return NodeNumber(value.substr(0, dash), r.first) && NodeNumber(value.substr(dash + 1), r.last) && r.first <= r.last;
}

}  // namespace

std::optional<std::string> CheckNodeRange(const std::string& value) {
  NodeRange r;
  if (ParseRange(value, r)) return std::nullopt;
  return "must be N or A-B, node numbers from 1 to 255, A not above B";
}

NodeRange NodeRangeOf(const std::string& value) {
  NodeRange r;
  ParseRange(value, r);
  return r;
}

std::optional<std::string> TemplatePath(const Node& node, std::string* error) {
  auto record = DoorInfoPath(node, error);
  if (!record) return std::nullopt;
  // Without a slash, rfind gives npos, and adding 1 wraps it to 0, leaving the bare template name.
  return record->substr(0, record->rfind('/') + 1) + kTemplateName;
}

std::optional<std::string> PlanBbsDir(const std::string& dir, NodeRange range, const NodeSettings& settings,
                                      std::vector<NodePlan>& plans) {
  plans.clear();
  for (int n = range.first; n <= range.last; ++n) {
    NodeSettings one = settings;
    one.number = n;
    // On a refusal, plans still holds the earlier nodes and the entry of the refused one.
    if (auto err = PlanNode(dir, one, 'C', plans.emplace_back())) return err;
  }
  return std::nullopt;
}

std::optional<std::string> WriteBbsDir(const std::vector<NodePlan>& plans, bool withSamples, bool replace,
                                       NodeFiles& files) {
  // The first failure ends the loop, and nodes already written stay on disk.
  for (size_t k = 0; k < plans.size(); ++k)
    if (auto err = WriteNode(plans[k], withSamples && k == 0, replace, files)) return err;
  // Every node's door record is the template as init makes it, so the
  // template is that record under its own name. It goes where the door
  // server looks for it: beside the door record the first node's CONFIG
  // names, which is a kept CONFIG's own place.
  const NodePlan& first = plans.front();
  std::string err;
  std::string templatePath = first.doorInfoPath.substr(0, first.doorInfoPath.rfind('/') + 1) + kTemplateName;
  Node written;
  // LoadNode returns an error on failure, in which case the planned path stands.
  if (!LoadNode(first.node.dir, first.node.number, written))
    if (auto path = TemplatePath(written, nullptr)) templatePath = *path;
  const std::string& dir = first.node.dir;
  const std::string inNode =
      templatePath.compare(0, dir.size() + 1, dir + "/") == 0 ? templatePath.substr(dir.size() + 1) : templatePath;
  struct stat st;
  // lstat does not follow links, so even a dangling symlink counts as a file to keep.
  if (!replace && ::lstat(templatePath.c_str(), &st) == 0) {
    files.kept.push_back(inNode);
    return std::nullopt;
  }
  if (!WriteFileAtomic(templatePath, first.node.doorInfo, &err)) return err;
  files.written.push_back(inNode);
  return std::nullopt;
}

std::vector<int> NodesIn(const std::string& dir) {
  std::vector<int> found;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return found;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    int n = 0;
    if (name.size() > 7 && strncasecmp(name.c_str(), "CONFIG.", 7) == 0 && NodeNumber(name.substr(7), n))
      found.push_back(n);
  }
  ::closedir(d);
  std::sort(found.begin(), found.end());
  // CONFIG.1 and CONFIG.01 both give 1; unique drops only adjacent repeats, hence the sort first.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace vnode
