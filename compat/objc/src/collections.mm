// Strings, arrays and dictionaries: immutable and mutable, with retained
// elements. Dictionaries keep their keys in insertion order and find them
// with isEqual:, which suits the small dictionaries that pass through here.
#include <Foundation/Foundation.h>

#include <stdlib.h>
#include <string.h>

// The strings that the program makes at run time; they own their bytes.
@interface TeskHeapString : NSString {
  char *_bytes;
}
@end

// What the mutable dictionary shares with the immutable one that builds itself.
@interface NSDictionary (TeskStorage)
- (NSUInteger)teskIndexOfKey:(id)key;
- (void)teskStoreObject:(id)object forKey:(id)key;
- (void)teskRemoveObjectForKey:(id)key;
@end

namespace {

NSUInteger utf16Length(const char *text) {
  NSUInteger units = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
    if ((*p & 0xC0) == 0x80) continue;  // a continuation byte
    units += (*p >= 0xF0) ? 2 : 1;      // four-byte sequences need a surrogate pair
  }
  return units;
}

// Makes room for `needed` elements in each of the given arrays.
bool reserve(id **first, id **second, NSUInteger &capacity, NSUInteger needed) {
  if (needed <= capacity) return true;
  NSUInteger grown = capacity < 4 ? 4 : capacity * 2;
  while (grown < needed) grown *= 2;
  id **arrays[] = {first, second};
  for (id **array : arrays) {
    if (array == nullptr) continue;
    id *moved = static_cast<id *>(realloc(*array, grown * sizeof(id)));
    if (moved == nullptr) return false;
    *array = moved;
  }
  capacity = grown;
  return true;
}

}  // namespace

@implementation NSString

+ (id)alloc {
  // The string class stands for its concrete kind, as on Apple's Foundation.
  if (self == [NSString class]) return [TeskHeapString alloc];
  return [super alloc];
}

+ (id)stringWithUTF8String:(const char *)text {
  return [[[self alloc] initWithUTF8String:text] autorelease];
}

- (id)initWithUTF8String:(const char *)text {
  (void)text;
  [self release];
  return nil;
}

- (const char *)UTF8String {
  return "";
}

- (NSUInteger)length {
  return utf16Length([self UTF8String]);
}

- (BOOL)isEqualToString:(NSString *)other {
  if (other == nil) return NO;
  return strcmp([self UTF8String], [other UTF8String]) == 0;
}

- (BOOL)isEqual:(id)other {
  if (other == self) return YES;
  return [other isKindOfClass:[NSString class]] && [self isEqualToString:other];
}

- (NSUInteger)hash {
  NSUInteger hash = 14695981039346656037UL;  // FNV-1a
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>([self UTF8String]); *p != 0; ++p) {
    hash = (hash ^ *p) * 1099511628211UL;
  }
  return hash;
}

- (id)copyWithZone:(NSZone *)zone {
  (void)zone;
  return [self retain];
}

- (NSString *)description {
  return self;
}

@end

@implementation TeskHeapString

- (id)initWithUTF8String:(const char *)text {
  if (text == nullptr || (_bytes = strdup(text)) == nullptr) {
    [self release];
    return nil;
  }
  return self;
}

- (void)dealloc {
  free(_bytes);
  [super dealloc];
}

- (const char *)UTF8String {
  return _bytes;
}

@end

@implementation NSConstantString

// Literals live in the program's image for as long as it is loaded.
- (id)retain {
  return self;
}

- (oneway void)release {
}

- (id)autorelease {
  return self;
}

- (const char *)UTF8String {
  return c_string;
}

@end

@implementation NSArray

+ (id)array {
  return [[[self alloc] init] autorelease];
}

+ (id)arrayWithObjects:(const id *)objects count:(NSUInteger)count {
  return [[[self alloc] initWithObjects:objects count:count] autorelease];
}

- (id)initWithObjects:(const id *)objects count:(NSUInteger)count {
  if (!reserve(&_items, nullptr, _capacity, count)) {
    [self release];
    return nil;
  }
  for (NSUInteger i = 0; i < count; ++i) _items[i] = [objects[i] retain];
  _count = count;
  return self;
}

- (void)dealloc {
  for (NSUInteger i = 0; i < _count; ++i) [_items[i] release];
  free(_items);
  [super dealloc];
}

- (NSUInteger)count {
  return _count;
}

- (id)objectAtIndex:(NSUInteger)index {
  if (index >= _count) {
    [[NSException exceptionWithName:NSRangeException
                             reason:@"index beyond the end of the array"
                           userInfo:nil] raise];
  }
  return _items[index];
}

- (id)objectAtIndexedSubscript:(NSUInteger)index {
  return [self objectAtIndex:index];
}

- (id)copyWithZone:(NSZone *)zone {
  (void)zone;
  return [[NSArray alloc] initWithObjects:_items count:_count];
}

- (id)mutableCopyWithZone:(NSZone *)zone {
  (void)zone;
  return [[NSMutableArray alloc] initWithObjects:_items count:_count];
}

@end

@implementation NSMutableArray

- (void)addObject:(id)object {
  if (object == nil) {
    [[NSException exceptionWithName:NSInvalidArgumentException
                             reason:@"nil object added to an array"
                           userInfo:nil] raise];
  }
  if (!reserve(&_items, nullptr, _capacity, _count + 1)) abort();
  _items[_count++] = [object retain];
}

@end

@implementation NSDictionary

+ (id)dictionary {
  return [[[self alloc] init] autorelease];
}

+ (id)dictionaryWithObjects:(const id *)objects forKeys:(const id *)keys count:(NSUInteger)count {
  return [[[self alloc] initWithObjects:objects forKeys:keys count:count] autorelease];
}

- (id)initWithObjects:(const id *)objects forKeys:(const id *)keys count:(NSUInteger)count {
  for (NSUInteger i = 0; i < count; ++i) {
    if (objects[i] == nil || keys[i] == nil) {
      [self release];
      [[NSException exceptionWithName:NSInvalidArgumentException
                               reason:@"nil key or value in a dictionary"
                             userInfo:nil] raise];
    }
    [self teskStoreObject:objects[i] forKey:keys[i]];
  }
  return self;
}

- (id)initWithDictionary:(NSDictionary *)other {
  NSArray *keys = [other allKeys];
  for (NSUInteger i = 0; i < [keys count]; ++i) {
    id key = [keys objectAtIndex:i];
    [self teskStoreObject:[other objectForKey:key] forKey:key];
  }
  return self;
}

- (void)dealloc {
  for (NSUInteger i = 0; i < _count; ++i) {
    [_keys[i] release];
    [_values[i] release];
  }
  free(_keys);
  free(_values);
  [super dealloc];
}

- (NSUInteger)teskIndexOfKey:(id)key {
  for (NSUInteger i = 0; i < _count; ++i) {
    if ([_keys[i] isEqual:key]) return i;
  }
  return _count;
}

// Sets one entry; the dictionary keeps a copy of the key, as Apple's does.
- (void)teskStoreObject:(id)object forKey:(id)key {
  const NSUInteger index = [self teskIndexOfKey:key];
  [object retain];
  if (index < _count) {
    [_values[index] release];
    _values[index] = object;
    return;
  }
  if (!reserve(&_keys, &_values, _capacity, _count + 1)) abort();
  _keys[_count] = [key copy];
  _values[_count] = object;
  ++_count;
}

- (void)teskRemoveObjectForKey:(id)key {
  const NSUInteger index = [self teskIndexOfKey:key];
  if (index == _count) return;
  [_keys[index] release];
  [_values[index] release];
  memmove(&_keys[index], &_keys[index + 1], (_count - index - 1) * sizeof(id));
  memmove(&_values[index], &_values[index + 1], (_count - index - 1) * sizeof(id));
  --_count;
}

- (NSUInteger)count {
  return _count;
}

- (id)objectForKey:(id)key {
  const NSUInteger index = [self teskIndexOfKey:key];
  return index < _count ? _values[index] : nil;
}

- (id)objectForKeyedSubscript:(id)key {
  return [self objectForKey:key];
}

- (NSArray *)allKeys {
  return [NSArray arrayWithObjects:_keys count:_count];
}

- (id)copyWithZone:(NSZone *)zone {
  (void)zone;
  if ([self isMemberOfClass:[NSDictionary class]]) return [self retain];
  return [[NSDictionary alloc] initWithDictionary:self];
}

- (id)mutableCopyWithZone:(NSZone *)zone {
  (void)zone;
  return [[NSMutableDictionary alloc] initWithDictionary:self];
}

@end

@implementation NSMutableDictionary

- (void)setObject:(id)object forKey:(id)key {
  if (object == nil || key == nil) {
    [[NSException exceptionWithName:NSInvalidArgumentException
                             reason:@"nil key or value in a dictionary"
                           userInfo:nil] raise];
  }
  [self teskStoreObject:object forKey:key];
}

- (void)setObject:(id)object forKeyedSubscript:(id)key {
  if (object == nil) {
    [self teskRemoveObjectForKey:key];
    return;
  }
  [self setObject:object forKey:key];
}

- (void)removeObjectForKey:(id)key {
  [self teskRemoveObjectForKey:key];
}

@end
