// A small Foundation of our own for hosts without Apple's: the classes and
// functions that the addons and their tests use, with Apple's names and
// behaviour for what they use of them. Built on GCC's object runtime, which
// has no root class of its own. Manual reference counting, as without ARC.
#pragma once
#include <objc/objc.h>
#include <objc/runtime.h>
#include <stddef.h>

typedef long NSInteger;
typedef unsigned long NSUInteger;

@class NSString;
typedef struct _NSZone NSZone;

@protocol NSCopying
- (id)copyWithZone:(NSZone *)zone;
@end

@protocol NSMutableCopying
- (id)mutableCopyWithZone:(NSZone *)zone;
@end

// The root class. It holds only the class pointer: the compiler lays constant
// strings out as {isa, bytes, length} behind it. An object's reference count
// lives in a header in front of the object, out of the compiler's sight.
__attribute__((objc_root_class))
@interface NSObject {
  Class isa;
}
+ (id)alloc;
+ (id)new;
+ (Class)class;
+ (Class)superclass;
+ (id)retain;
+ (oneway void)release;
+ (id)autorelease;
+ (BOOL)isSubclassOfClass:(Class)aClass;
+ (BOOL)instancesRespondToSelector:(SEL)selector;
- (id)init;
- (void)dealloc;
- (id)retain;
- (oneway void)release;
- (id)autorelease;
- (NSUInteger)retainCount;
- (Class)class;
- (id)self;
- (BOOL)isKindOfClass:(Class)aClass;
- (BOOL)isMemberOfClass:(Class)aClass;
- (BOOL)respondsToSelector:(SEL)selector;
- (BOOL)isEqual:(id)other;
- (NSUInteger)hash;
// Both send the class's copyWithZone: or mutableCopyWithZone:, as Apple's do.
- (id)copy;
- (id)mutableCopy;
- (NSString *)description;
@end

@interface NSString : NSObject <NSCopying>
+ (id)stringWithUTF8String:(const char *)text;
- (id)initWithUTF8String:(const char *)text;
- (const char *)UTF8String;
// The number of UTF-16 code units, as Apple counts a string's length.
- (NSUInteger)length;
- (BOOL)isEqualToString:(NSString *)other;
@end

// The class of the string literals @"...", laid out as the compiler emits them.
@interface NSConstantString : NSString {
  char *c_string;
  unsigned int len;
}
@end

@interface NSArray : NSObject <NSCopying, NSMutableCopying> {
  @protected
  id *_items;
  NSUInteger _count;
  NSUInteger _capacity;
}
+ (id)array;
+ (id)arrayWithObjects:(const id *)objects count:(NSUInteger)count;
- (id)initWithObjects:(const id *)objects count:(NSUInteger)count;
- (NSUInteger)count;
- (id)objectAtIndex:(NSUInteger)index;
- (id)objectAtIndexedSubscript:(NSUInteger)index;
@end

@interface NSMutableArray : NSArray
- (void)addObject:(id)object;
@end

@interface NSDictionary : NSObject <NSCopying, NSMutableCopying> {
  @protected
  id *_keys;
  id *_values;
  NSUInteger _count;
  NSUInteger _capacity;
}
+ (id)dictionary;
+ (id)dictionaryWithObjects:(const id *)objects forKeys:(const id *)keys count:(NSUInteger)count;
- (id)initWithObjects:(const id *)objects forKeys:(const id *)keys count:(NSUInteger)count;
- (id)initWithDictionary:(NSDictionary *)other;
- (NSUInteger)count;
- (id)objectForKey:(id)key;
- (id)objectForKeyedSubscript:(id)key;
// The keys, in the order in which they were first set.
- (NSArray *)allKeys;
@end

@interface NSMutableDictionary : NSDictionary
- (void)setObject:(id)object forKey:(id)key;
// As setObject:forKey:, except that a nil object removes the entry.
- (void)setObject:(id)object forKeyedSubscript:(id)key;
- (void)removeObjectForKey:(id)key;
@end

typedef NSString *NSExceptionName;
extern NSExceptionName const NSInvalidArgumentException;
extern NSExceptionName const NSRangeException;
extern NSExceptionName const NSInternalInconsistencyException;

@interface NSException : NSObject {
  @private
  NSString *_name;
  NSString *_reason;
  NSDictionary *_userInfo;
}
+ (NSException *)exceptionWithName:(NSExceptionName)name
                            reason:(NSString *)reason
                          userInfo:(NSDictionary *)userInfo;
- (id)initWithName:(NSExceptionName)name reason:(NSString *)reason userInfo:(NSDictionary *)userInfo;
- (NSExceptionName)name;
- (NSString *)reason;
- (NSDictionary *)userInfo;
- (void)raise __attribute__((noreturn));
@end

// Pools nest per thread; an object sent autorelease is released when the
// innermost pool of its thread is drained.
@interface NSAutoreleasePool : NSObject {
  @private
  id *_objects;
  NSUInteger _count;
  NSUInteger _capacity;
  NSAutoreleasePool *_outer;
}
+ (void)addObject:(id)object;
- (void)drain;
@end

typedef struct {
  NSInteger majorVersion;
  NSInteger minorVersion;
  NSInteger patchVersion;
} NSOperatingSystemVersion;

// The running system's version. On a host that is not macOS there is none to
// report: the stand-in reports the version named by TESK_COMPAT_OS_VERSION
// ("27.0" and the like) when it is set and well formed, and the kernel's
// release number otherwise.
@interface NSProcessInfo : NSObject
+ (NSProcessInfo *)processInfo;
- (NSOperatingSystemVersion)operatingSystemVersion;
@end

@interface NSThread : NSObject
// True on the process's first thread, the one that the program started on.
+ (BOOL)isMainThread;
@end

#ifdef __cplusplus
extern "C" {
#endif
Class NSClassFromString(NSString *name);
SEL NSSelectorFromString(NSString *name);
#ifdef __cplusplus
}
#endif
