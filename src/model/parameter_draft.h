// A system parameter collected from the entries of its definition, as both
// backends read one: keys "type", "datatype", "default", "range" and "name"
// (ignoring case), others ignored, a later entry replacing an earlier one.
// Texts are interpreted only when the parameter is added, with the data type
// it ended with. Names keep NameSize - 1 characters, texts TextSize - 1.
#pragma once

#include <cstddef>
#include <cstring>

#include "kivconf.h"
#include "model/names.h"
#include "model/parameter.h"

namespace kiv {

template <std::size_t NameSize, std::size_t TextSize>
struct KIVParameterDraft {
  bool active = false;
  char name[NameSize];
  char displayName[NameSize];
  uint32_t type;
  uint32_t dataType;
  char defaultText[TextSize];
  char rangeText[TextSize];

  // A job parameter of string data type without default, range or display
  // name of its own.
  void start(const char *parameterName) {
    active = true;
    copy(name, NameSize, parameterName);
    copy(displayName, NameSize, name);
    type = KIV_PARAM_JOB;
    dataType = KIV_DATATYPE_STRING;
    defaultText[0] = '\0';
    rangeText[0] = '\0';
  }

  void set(const char *key, const char *value) {
    if (KIVSameNameNoCase(key, "type"))
      type = KIVGetParamType(value);
    else if (KIVSameNameNoCase(key, "datatype"))
      dataType = KIVGetParamDataType(value);
    else if (KIVSameNameNoCase(key, "default"))
      copy(defaultText, TextSize, value);
    else if (KIVSameNameNoCase(key, "range"))
      copy(rangeText, TextSize, value);
    else if (KIVSameNameNoCase(key, "name"))
      copy(displayName, NameSize, value);
  }

  // Adds the parameter being collected, if any, to the table; 0 when there
  // is none, else the code of KIVNewParameter.
  uint32_t complete(KIVSystemParameters *table) {
    if (!active) return KIV_NO_ERROR;
    active = false;
    return KIVNewParameter(table, name, displayName, type, dataType, KIV_RANGE_NONE, defaultText,
                           rangeText);
  }

 private:
  static void copy(char *to, std::size_t size, const char *from) {
    std::size_t n = from ? strnlen(from, size - 1) : 0;
    if (n) std::memmove(to, from, n);
    to[n] = '\0';
  }
};

}  // namespace kiv
