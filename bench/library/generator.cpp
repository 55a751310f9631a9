#include "generator.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kivbench {

namespace fs = std::filesystem;

namespace {

// System parameter j: data types, types and ranges cycle so that every
// derivation path of the loaders is taken.
int data_type(int j) { return j % 3; }  // 0 integer, 1 float, 2 string
const char *type_word(int j) {
  static const char *const words[] = {"job", "device", "queue", "job"};
  return words[j % 4];
}

// Queue i's kth entry names system parameter (7i + 13k) mod P: distinct for
// k < P / gcd(13, P), so K entries give K parameters.
int parameter_of(int i, int k, int sys_parameters) { return (i * 7 + k * 13) % sys_parameters; }

std::string value_for(int j, int i, int k) {
  char text[64];
  switch (data_type(j)) {
    case 0: std::snprintf(text, sizeof text, "%d", (i * 31 + k * 17) % 100000); break;
    case 1: std::snprintf(text, sizeof text, "%d.25", (i * 13 + k) % 100000); break;
    default: std::snprintf(text, sizeof text, "t%d", j); break;
  }
  return text;
}

void append_tambrix_parameters(std::string &out, int sys_parameters) {
  char text[256];
  for (int j = 0; j < sys_parameters; ++j) {
    static const char *const types[] = {"integer", "float", "string"};
    static const char *const defaults[] = {"%d", "%d.5", "s%d"};
    char def[32];
    std::snprintf(def, sizeof def, defaults[data_type(j)], j);
    const char *range = data_type(j) == 0 ? "0,100000" : data_type(j) == 1 ? "0,1000000" : nullptr;
    char list[64];
    if (!range) {
      std::snprintf(list, sizeof list, "s%d|t%d|u%d", j, j, j);
      range = list;
    }
    std::snprintf(text, sizeof text,
                  "[parameters\\p%03d]\nname = Parameter %03d\ntype = %s\ndatatype = %s\n"
                  "default = %s\nrange = %s\n\n",
                  j, j, type_word(j), types[data_type(j)], def, range);
    out += text;
  }
}

// One queue's sections: the main section with K entries (the last one with
// a "_2" suffix when K > 1), and for every tenth queue a range section.
void append_tambrix_queue(std::string &out, int i, const Shape &s) {
  char text[128];
  std::snprintf(text, sizeof text, "[queues\\Q%06d]\n", i);
  out += text;
  for (int k = 0; k < s.per_queue; ++k) {
    int j = parameter_of(i, k, s.sys_parameters);
    const char *suffix = k == s.per_queue - 1 && k > 0 ? "_2" : "";
    std::snprintf(text, sizeof text, "p%03d%s = %s\n", j, suffix, value_for(j, i, k).c_str());
    out += text;
  }
  if (i % 10 == 0) {
    int j = parameter_of(i, 0, s.sys_parameters);
    std::snprintf(text, sizeof text, "[queues\\Q%06d\\p%03d]\nrange = %s\n", i, j,
                  data_type(j) == 2 ? "t1|t2|t3" : "0,99999");
    out += text;
  }
}

std::string stamp_path(const std::string &dir) { return dir + "/.complete"; }

bool complete(const std::string &dir) { return fs::exists(stamp_path(dir)); }

std::string shape_name(const char *kind, const Shape &s) {
  return std::string(kind) + "-n" + std::to_string(s.queues) + "-p" + std::to_string(s.sys_parameters) +
         "-k" + std::to_string(s.per_queue);
}

}  // namespace

void write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string tambrix_cache_dir(const std::string &root) { return root + "/kivconfig/cache/tambrix"; }
std::string tambrix_local_path(const std::string &root) { return tambrix_cache_dir(root) + "/kivconfig.cfg"; }

// A group file without groups, as an installation has one: the queues stay
// in the group "default" (queues.ini). Written into roots made before too.
void write_group_file(const std::string &root) {
  const std::string path = tambrix_cache_dir(root) + "/queuegroups.ini";
  if (!fs::exists(path)) write_file(path, "[QUEUEGROUP]\n");
}

std::string tambrix_installation(const std::string &data_dir, const Shape &s) {
  std::string root = data_dir + "/" + shape_name("tambrix", s);
  if (complete(root)) {
    write_group_file(root);
    return root;
  }
  fs::create_directories(tambrix_cache_dir(root));
  const std::string servers = "[systems]\ntambrix = localhost:4711\n";
  write_file(root + "/kivconfig/kivconfig.cfg", servers);
  write_file(tambrix_local_path(root), servers);
  std::string text;
  append_tambrix_parameters(text, s.sys_parameters);
  write_file(tambrix_cache_dir(root) + "/parameters.ini", text);
  text.clear();
  text.reserve(static_cast<std::size_t>(s.queues) * (static_cast<std::size_t>(s.per_queue) * 16 + 40));
  for (int i = 0; i < s.queues; ++i) append_tambrix_queue(text, i, s);
  write_file(tambrix_cache_dir(root) + "/queues.ini", text);
  write_group_file(root);
  write_file(stamp_path(root), "");
  return root;
}

std::string fetch_installation(const std::string &data_dir, std::size_t bytes) {
  std::string root = tambrix_installation(data_dir, Shape{1000, 200, 20}) + "-big" + std::to_string(bytes);
  if (complete(root)) {
    write_group_file(root);
    return root;
  }
  fs::create_directories(tambrix_cache_dir(root));
  const std::string small = tambrix_installation(data_dir, Shape{1000, 200, 20});
  for (const char *file : {"kivconfig.cfg", "parameters.ini", "queues.ini"})
    fs::copy_file(tambrix_cache_dir(small) + "/" + file, tambrix_cache_dir(root) + "/" + file,
                  fs::copy_options::overwrite_existing);
  fs::copy_file(small + "/kivconfig/kivconfig.cfg", root + "/kivconfig/kivconfig.cfg",
                fs::copy_options::overwrite_existing);
  write_file(tambrix_cache_dir(root) + "/" + big_file_name(), queue_file_text(bytes, 200));
  write_group_file(root);
  write_file(stamp_path(root), "");
  return root;
}

std::string sample_installation(const std::string &data_dir, const std::string &sample_dir, std::size_t bytes) {
  const std::string root = data_dir + "/sample-big" + std::to_string(bytes);
  fs::create_directories(tambrix_cache_dir(root));
  // The sample's files are copied every time, so that they follow the sample.
  for (const auto &entry : fs::directory_iterator(sample_dir)) {
    const std::string name = entry.path().filename().string();
    const std::string to = name == "kivconfig.cfg" ? root + "/kivconfig/" + name : tambrix_cache_dir(root) + "/" + name;
    fs::copy_file(entry.path(), to, fs::copy_options::overwrite_existing);
  }
  if (complete(root)) return root;
  write_file(tambrix_cache_dir(root) + "/" + big_file_name(), queue_file_text(bytes, 200));
  write_file(stamp_path(root), "");
  return root;
}

namespace {

// The server list and the system parameters of a PPD installation.
void write_ppd_system_files(const std::string &dir, const Shape &s) {
  fs::create_directories(dir);
  write_file(dir + "/servers.cfg", "[Hosts]\nlocalhost = this machine\n");
  std::string text;
  char line[256];
  for (int j = 0; j < s.sys_parameters; ++j) {
    static const char *const types[] = {"integer", "float", "string"};
    std::snprintf(line, sizeof line, "[p%03d]\nname = P%03d\ntype = %s\ndatatype = %s\ndefault = %s\n\n", j, j,
                  type_word(j), types[data_type(j)], data_type(j) == 2 ? "s" : "1");
    text += line;
  }
  write_file(dir + "/parameters.cfg", text);
}

}  // namespace

std::string ppd_installation(const std::string &data_dir, const Shape &s) {
  std::string dir = data_dir + "/" + shape_name("ppd", s);
  if (complete(dir)) return dir;
  write_ppd_system_files(dir, s);
  std::string text;
  char line[256];
  for (int i = 0; i < s.queues; ++i) {
    std::snprintf(line, sizeof line, "[q%06d]\n", i);
    text += line;
  }
  write_file(dir + "/plotgrp.default", text);
  // Job parameters list their choices with the default marked by "@".
  for (int i = 0; i < s.queues; ++i) {
    text.clear();
    for (int k = 0; k < s.per_queue; ++k) {
      int j = parameter_of(i, k, s.sys_parameters);
      std::string v = value_for(j, i, k);
      if (std::string(type_word(j)) == "job")
        std::snprintf(line, sizeof line, "P%03d = %s @%s\n", j, v.c_str(), v.c_str());
      else
        std::snprintf(line, sizeof line, "P%03d = %s\n", j, v.c_str());
      text += line;
    }
    std::snprintf(line, sizeof line, "/q%06d", i);
    write_file(dir + line, text);
  }
  write_file(stamp_path(dir), "");
  return dir;
}

std::string ppd_queue_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "q%06d", i);
  return name;
}

std::string ppd_installation_with_includes(const std::string &data_dir, const Shape &s) {
  std::string dir = data_dir + "/" + shape_name("ppd-includes", s);
  if (complete(dir)) return dir;
  write_ppd_system_files(dir, s);
  std::string text;
  char line[256];
  for (int i = 0; i < s.queues; ++i) text.append("[").append(ppd_queue_name(i)).append("]\n");
  write_file(dir + "/plotgrp.default", text);
  // The shared file sets what every queue has in common: the last few
  // parameters.
  text = "! common to every queue\n";
  for (int j = s.sys_parameters - 5; j < s.sys_parameters; ++j) {
    std::snprintf(line, sizeof line, "P%03d = %s\n", j, value_for(j, 0, 0).c_str());
    text += line;
  }
  write_file(dir + '/' + ppd_include_name(), text);
  for (int i = 0; i < s.queues; ++i) {
    text.clear();
    for (int k = 0; k < s.per_queue; ++k) {
      if (k == s.per_queue / 2) text.append("include = ").append(ppd_include_name()).append("\n");
      int j = parameter_of(i, k, s.sys_parameters - 5);
      std::string v = value_for(j, i, k);
      if (std::string(type_word(j)) == "job")
        std::snprintf(line, sizeof line, "P%03d = %s @%s\n", j, v.c_str(), v.c_str());
      else
        std::snprintf(line, sizeof line, "P%03d = %s\n", j, v.c_str());
      text += line;
    }
    write_file(dir + '/' + ppd_queue_name(i), text);
  }
  text = "[big]\n";
  for (int i = 0; text.size() < 10 * 1024; ++i) {
    std::snprintf(line, sizeof line, "entry%04d = a value of some forty bytes, number %d\n", i, i);
    text += line;
  }
  write_file(dir + "/big.cfg", text);
  write_file(stamp_path(dir), "");
  return dir;
}

std::string queue_file_text(std::size_t bytes, int sys_parameters) {
  Shape s{0, sys_parameters, 20};
  std::string text;
  text.reserve(bytes + 1024);
  for (int i = 0; text.size() < bytes; ++i) append_tambrix_queue(text, i, s);
  text.resize(bytes);
  text.back() = '\n';
  return text;
}

}  // namespace kivbench
