export { invoke, invokeRaw, invokeRawSync, listen, emit, emitTo, Channel } from './bridge';
