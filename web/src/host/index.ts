export { invoke, invokeRaw, listen, emit, emitTo, Channel } from './bridge';
