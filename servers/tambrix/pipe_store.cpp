#include "pipe_store.h"

#include <vector>

namespace tbxsrv {

int32_t PipeStore::create(std::string_view name, Pipe **created, int owner) {
  if (name.empty()) return code_wrong_command;
  if (name.size() > max_pipe_name) return code_name_too_long;
  if (by_name_.find(name) != by_name_.end()) return code_pipe_exists;
  refused_by_connection_ = false;
  if (by_name_.size() >= static_cast<std::size_t>(limits_.max_pipes)) return code_out_of_pipes;
  if (owner >= 0) {
    Usage &u = usage_[owner];
    if (u.pipes >= limits_.max_connection_pipes) {
      refused_by_connection_ = true;
      return code_out_of_pipes;
    }
    ++u.pipes;
  }
  auto pipe = std::make_unique<Pipe>();
  pipe->id = next_id_++;
  pipe->name = std::string(name);
  pipe->owner = owner;
  Pipe *raw = pipe.get();
  by_id_[raw->id] = raw;
  by_name_.emplace(raw->name, std::move(pipe));
  if (created) *created = raw;
  return 0;
}

int32_t PipeStore::remove(std::string_view name) {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) return code_pipe_missing;
  if (it->second->server_owned) return code_wrong_command;
  Pipe &pipe = *it->second;
  drop_bytes(pipe, pipe.size());
  if (pipe.owner >= 0) {
    auto u = usage_.find(pipe.owner);
    if (u != usage_.end() && --u->second.pipes <= 0) usage_.erase(u);
  }
  uint64_t id = pipe.id;
  by_id_.erase(id);
  by_name_.erase(it);
  if (removal_listener_) removal_listener_(id);
  notify(id);
  return 0;
}

void PipeStore::remove_owned_by(int owner) {
  std::vector<std::string> names;
  for (const auto &[name, pipe] : by_name_) {
    if (pipe->owner == owner && !pipe->server_owned) names.push_back(name);
  }
  for (const auto &name : names) remove(name);
}

Pipe *PipeStore::find(std::string_view name) {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second.get();
}

Pipe *PipeStore::by_id(uint64_t id) {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

int32_t PipeStore::write(Pipe &pipe, std::string_view bytes) {
  if (pipe.service) return pipe.service(bytes);
  refused_by_connection_ = false;
  if (pipe.size() + bytes.size() > limits_.max_pipe_bytes) return code_out_of_memory;
  if (pipe.owner >= 0) {
    Usage &u = usage_[pipe.owner];
    if (u.bytes + bytes.size() > limits_.max_connection_pipe_bytes) {
      refused_by_connection_ = true;
      return code_out_of_memory;
    }
    u.bytes += bytes.size();
  }
  if (pipe.head_ > 0 && pipe.head_ >= pipe.bytes_.size() / 2) {
    pipe.bytes_.erase(0, pipe.head_);
    pipe.head_ = 0;
  }
  pipe.bytes_.append(bytes);
  notify(pipe.id);
  return 0;
}

std::size_t PipeStore::take(Pipe &pipe, std::size_t max, std::string &out) {
  std::size_t n = std::min(max, pipe.size());
  drop_bytes(pipe, n);
  out.append(pipe.bytes_, pipe.head_, n);
  pipe.head_ += n;
  if (pipe.head_ == pipe.bytes_.size()) {
    pipe.bytes_.clear();
    pipe.head_ = 0;
  }
  return n;
}

void PipeStore::clear(Pipe &pipe) {
  drop_bytes(pipe, pipe.size());
  pipe.bytes_.clear();
  pipe.head_ = 0;
}

void PipeStore::drop_bytes(Pipe &pipe, std::size_t n) {
  if (pipe.owner < 0 || n == 0) return;
  auto u = usage_.find(pipe.owner);
  if (u != usage_.end()) u->second.bytes -= std::min(n, u->second.bytes);
}

PipeStore::Usage PipeStore::usage(int owner) const {
  auto u = usage_.find(owner);
  return u == usage_.end() ? Usage{} : u->second;
}

int DescriptorTable::open(PipeStore &store, uint64_t pipe_id) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.pipe_id == pipe_id) {
      if (it->second.references < UINT32_MAX) ++it->second.references;
      return it->first;
    }
    if (!store.by_id(it->second.pipe_id)) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  int descriptor = 1;
  for (const auto &[d, entry] : entries_) {
    if (d != descriptor) break;
    ++descriptor;
  }
  if (descriptor > max_descriptor) return 0;
  entries_[descriptor] = {pipe_id, 1};
  return descriptor;
}

bool DescriptorTable::close(int descriptor) {
  auto it = entries_.find(descriptor);
  if (it == entries_.end()) return false;
  if (--it->second.references == 0) entries_.erase(it);
  return true;
}

Pipe *DescriptorTable::lookup(PipeStore &store, int descriptor) const {
  auto it = entries_.find(descriptor);
  return it == entries_.end() ? nullptr : store.by_id(it->second.pipe_id);
}

}  // namespace tbxsrv
