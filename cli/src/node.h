#pragma once
// The analysed tree: one Node per folder or file, with its rule mark. A node holds its name but
// not its path text: the path of a node is its parent's path with the name appended, and the
// printers put it together as they go. Holding every path whole would cost memory in proportion
// to the square of the depth.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rules/rules.h"

namespace orv::cli {

struct Mark {
  rules::State state = rules::State::Red;
  std::string pattern;
  std::string_view source;  // rules::kSourceBuiltin or rules::kSourceUser
  std::string reason;
  std::string action;

  static Mark from_match(rules::RuleMatch&& m) {
    return Mark{m.state, std::move(m.pattern), m.source, std::move(m.reason), std::move(m.action)};
  }
};

// A node's mark or none, held apart from the node so that the many nodes without one stay
// small. Copies are deep: every node owns its own mark.
class NodeMark {
 public:
  NodeMark() = default;
  NodeMark(std::nullopt_t) {}  // NOLINT: as std::optional
  NodeMark(Mark m) : mark_(std::make_unique<Mark>(std::move(m))) {}  // NOLINT
  NodeMark(const std::optional<Mark>& m) : mark_(m ? std::make_unique<Mark>(*m) : nullptr) {}  // NOLINT
  NodeMark(const NodeMark& other) : mark_(other.mark_ ? std::make_unique<Mark>(*other.mark_) : nullptr) {}
  NodeMark(NodeMark&&) noexcept = default;
  NodeMark& operator=(const NodeMark& other) {
    if (this != &other) mark_ = other.mark_ ? std::make_unique<Mark>(*other.mark_) : nullptr;
    return *this;
  }
  NodeMark& operator=(NodeMark&&) noexcept = default;

  explicit operator bool() const { return mark_ != nullptr; }
  const Mark& operator*() const { return *mark_; }
  Mark& operator*() { return *mark_; }
  const Mark* operator->() const { return mark_.get(); }
  Mark* operator->() { return mark_.get(); }
  bool operator==(std::nullopt_t) const { return mark_ == nullptr; }

 private:
  std::unique_ptr<Mark> mark_;
};

struct Node {
  std::string name;
  uint64_t bytes = 0;
  uint64_t files = 0;
  uint64_t dirs = 0;
  NodeMark mark;
  std::vector<Node> children;

  Node() = default;
  Node(Node&&) noexcept = default;
  Node& operator=(Node&& other) noexcept {
    if (this != &other) {
      release_children();
      name = std::move(other.name);
      bytes = other.bytes;
      files = other.files;
      dirs = other.dirs;
      mark = std::move(other.mark);
      children = std::move(other.children);
    }
    return *this;
  }
  // Copies go only through copy_without_children: a deep copy of a deep tree is never needed.
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Releases the subtree without recursion, however deep it is.
  ~Node() { release_children(); }

  // The node's own values and mark, with no children (the form the green list holds).
  Node copy_without_children() const {
    Node n;
    n.name = name;
    n.bytes = bytes;
    n.files = files;
    n.dirs = dirs;
    n.mark = mark;
    return n;
  }

 private:
  void release_children() {
    if (children.empty()) return;
    std::vector<Node> pending = std::move(children);
    children.clear();
    while (!pending.empty()) {
      Node last = std::move(pending.back());
      pending.pop_back();
      for (Node& c : last.children) pending.push_back(std::move(c));
      last.children.clear();
    }
  }
};

}  // namespace orv::cli
