// The root class, the runtime's forwarding hook and the lookup functions.
#include <Foundation/Foundation.h>

#include <objc/message.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Every object is preceded by this header, which counts the retains beyond
// the first. Its size keeps the object itself 16-byte aligned.
struct alignas(16) ObjectHeader {
  long extraRetains;
};

ObjectHeader *headerOf(id object) {
  return reinterpret_cast<ObjectHeader *>(reinterpret_cast<char *>(object) - sizeof(ObjectHeader));
}

// A message that no class answers raises NSInvalidArgumentException, as on
// Apple's runtime, where GCC's would otherwise end the process.
id unrecognizedSelector(id receiver, SEL selector, ...) {
  const bool isClass = class_isMetaClass(object_getClass(receiver));
  char reason[256];
  snprintf(reason, sizeof reason, "%c[%s %s]: unrecognized selector sent to %s",
           isClass ? '+' : '-', object_getClassName(receiver), sel_getName(selector),
           isClass ? "class" : "instance");
  [[NSException exceptionWithName:NSInvalidArgumentException
                           reason:[NSString stringWithUTF8String:reason]
                         userInfo:nil] raise];
  abort();  // raise does not return
}

IMP forwardingFor(id, SEL) { return reinterpret_cast<IMP>(unrecognizedSelector); }

__attribute__((constructor)) void installForwardingHook() { __objc_msg_forward2 = forwardingFor; }

}  // namespace

@implementation NSObject

+ (id)alloc {
  const size_t size = sizeof(ObjectHeader) + class_getInstanceSize(self);
  char *block = static_cast<char *>(calloc(1, size));
  if (block == nullptr) return nil;
  id object = reinterpret_cast<id>(block + sizeof(ObjectHeader));
  object_setClass(object, self);
  return object;
}

+ (id)new {
  return [[self alloc] init];
}

+ (Class)class {
  return self;
}

+ (Class)superclass {
  return class_getSuperclass(self);
}

// Classes live as long as the process: counting them changes nothing.
+ (id)retain {
  return self;
}

+ (oneway void)release {
}

+ (id)autorelease {
  return self;
}

+ (BOOL)isSubclassOfClass:(Class)aClass {
  for (Class c = self; c != Nil; c = class_getSuperclass(c)) {
    if (c == aClass) return YES;
  }
  return NO;
}

+ (BOOL)instancesRespondToSelector:(SEL)selector {
  return class_respondsToSelector(self, selector);
}

- (id)init {
  return self;
}

- (void)dealloc {
  free(headerOf(self));
}

- (id)retain {
  __atomic_add_fetch(&headerOf(self)->extraRetains, 1, __ATOMIC_RELAXED);
  return self;
}

- (oneway void)release {
  if (__atomic_fetch_sub(&headerOf(self)->extraRetains, 1, __ATOMIC_ACQ_REL) == 0) {
    [self dealloc];
  }
}

- (id)autorelease {
  [NSAutoreleasePool addObject:self];
  return self;
}

- (NSUInteger)retainCount {
  return static_cast<NSUInteger>(__atomic_load_n(&headerOf(self)->extraRetains, __ATOMIC_RELAXED)) + 1;
}

- (Class)class {
  return object_getClass(self);
}

- (id)self {
  return self;
}

- (BOOL)isKindOfClass:(Class)aClass {
  return [object_getClass(self) isSubclassOfClass:aClass];
}

- (BOOL)isMemberOfClass:(Class)aClass {
  return object_getClass(self) == aClass;
}

- (BOOL)respondsToSelector:(SEL)selector {
  return class_respondsToSelector(object_getClass(self), selector);
}

- (BOOL)isEqual:(id)other {
  return self == other;
}

- (NSUInteger)hash {
  return reinterpret_cast<NSUInteger>(self) >> 4;
}

- (id)copy {
  return [(id)self copyWithZone:nullptr];
}

- (id)mutableCopy {
  return [(id)self mutableCopyWithZone:nullptr];
}

- (NSString *)description {
  char text[128];
  snprintf(text, sizeof text, "<%s: %p>", object_getClassName(self), static_cast<void *>(self));
  return [NSString stringWithUTF8String:text];
}

@end

Class NSClassFromString(NSString *name) {
  if (name == nil) return Nil;
  return objc_lookUpClass([name UTF8String]);
}

SEL NSSelectorFromString(NSString *name) {
  if (name == nil) return nullptr;
  return sel_registerName([name UTF8String]);
}
