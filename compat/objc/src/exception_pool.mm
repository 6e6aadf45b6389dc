// Exception objects and autorelease pools.
#include <Foundation/Foundation.h>

#include <objc/objc-exception.h>
#include <stdlib.h>

NSExceptionName const NSInvalidArgumentException = @"NSInvalidArgumentException";
NSExceptionName const NSRangeException = @"NSRangeException";
NSExceptionName const NSInternalInconsistencyException = @"NSInternalInconsistencyException";

@implementation NSException

+ (NSException *)exceptionWithName:(NSExceptionName)name
                            reason:(NSString *)reason
                          userInfo:(NSDictionary *)userInfo {
  return [[[self alloc] initWithName:name reason:reason userInfo:userInfo] autorelease];
}

- (id)initWithName:(NSExceptionName)name reason:(NSString *)reason userInfo:(NSDictionary *)userInfo {
  _name = [name copy];
  _reason = [reason copy];
  _userInfo = [userInfo retain];
  return self;
}

- (void)dealloc {
  [_name release];
  [_reason release];
  [_userInfo release];
  [super dealloc];
}

- (NSExceptionName)name {
  return _name;
}

- (NSString *)reason {
  return _reason;
}

- (NSDictionary *)userInfo {
  return _userInfo;
}

- (void)raise {
  objc_exception_throw(self);
  abort();  // objc_exception_throw does not return
}

@end

@interface NSAutoreleasePool (TeskStorage)
- (void)teskAddObject:(id)object;
@end

namespace {

// The innermost pool of the calling thread.
thread_local NSAutoreleasePool *innermostPool = nil;

}  // namespace

@implementation NSAutoreleasePool

+ (void)addObject:(id)object {
  // Without a pool the object is never released, as on Apple's Foundation.
  if (innermostPool == nil) return;
  [innermostPool teskAddObject:object];
}

- (id)init {
  _outer = innermostPool;
  innermostPool = self;
  return self;
}

- (void)teskAddObject:(id)object {
  if (_count == _capacity) {
    const NSUInteger grown = _capacity < 16 ? 16 : _capacity * 2;
    id *moved = static_cast<id *>(realloc(_objects, grown * sizeof(id)));
    if (moved == nullptr) abort();
    _objects = moved;
    _capacity = grown;
  }
  _objects[_count++] = object;
}

// Releases what the pool holds, then the pool. Pools nested inside this one
// are drained first; objects autoreleased while it drains join it.
- (void)drain {
  while (innermostPool != nil && innermostPool != self) [innermostPool drain];
  for (NSUInteger i = 0; i < _count; ++i) [_objects[i] release];
  free(_objects);
  innermostPool = _outer;
  [super dealloc];
}

- (oneway void)release {
  [self drain];
}

- (id)retain {
  return self;
}

- (id)autorelease {
  return self;
}

@end
